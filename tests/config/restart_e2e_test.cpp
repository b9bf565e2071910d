// From end to end: the web server runs as the service W3SVC on a free loopback
// port; tarvexcfg beside the filter library registers the filter and restarts
// the service, and the next response comes compressed; removing it and
// restarting again makes responses plain.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../../platform/sysroot.h"
#include "iissetup.h"
#include "support.h"

namespace {

bool Compressed(const std::string& headers) {
    return headers.find("\r\nContent-Encoding: gzip\r\n") != std::string::npos;
}

class RestartEndToEndTest : public config_test::ConfigTest {};

TEST_F(RestartEndToEndTest, InstallAndRemoveTakeEffectWithARestart) {
    // The installation: the program and the filter with its configuration in one directory.
    const std::string program = Path("tarvex");
    std::filesystem::create_directories(program);
    std::filesystem::copy_file(TARVEXCFG_PROGRAM, program + "/tarvexcfg");
    std::filesystem::copy_file(TARVEX_LIBRARY, program + "/tarvex.so");
    ASSERT_TRUE(platform::WriteFileAtomic(program + "/tarvex.cfg", "AllowMIME:\"text/*\"\n"));
    // A page well above any minimum size.
    const std::string site = Path("site");
    std::filesystem::create_directories(site);
    std::string page = "<html><body>\n";
    for (int i = 0; i < 300; i++) page += "<p>The quick brown fox jumps over the lazy dog.</p>\n";
    ASSERT_TRUE(platform::WriteFileAtomic(site + "/page.html", page + "</body></html>\n"));

    const int port = config_test::FreePort();
    ASSERT_GT(port, 0);
    config_test::ProgramRun install = config_test::RunProgram(
        {W3SVC_PROGRAM, "--install", "--bind", "127.0.0.1:" + std::to_string(port), "--root", site,
         "--threads", "2", "--drain-timeout", "2", "--no-access-log"},
        dir_);
    ASSERT_EQ(install.exitCode, 0) << install.err;
    ASSERT_EQ(StartAndWait(), ServiceState::kRunning);
    std::string before = config_test::ResponseHeaders(port, "/page.html");
    ASSERT_NE(before.find("HTTP/1.1 200"), std::string::npos) << before;
    EXPECT_FALSE(Compressed(before)) << before;

    config_test::ProgramRun run =
        config_test::RunProgram({program + "/tarvexcfg", "-MetaSetupEnd", "-ServerRestart"}, dir_);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_EQ(WebServiceState(), ServiceState::kRunning);
    std::string installed = config_test::ResponseHeaders(port, "/page.html");
    EXPECT_TRUE(Compressed(installed)) << installed;

    run = config_test::RunProgram({program + "/tarvexcfg", "-MetaRemove", "-ServerRestart"}, dir_);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(WebServiceState(), ServiceState::kRunning);
    std::string removed = config_test::ResponseHeaders(port, "/page.html");
    ASSERT_NE(removed.find("HTTP/1.1 200"), std::string::npos) << removed;
    EXPECT_FALSE(Compressed(removed)) << removed;
}

}  // namespace
