// From end to end: the web server runs with the filter, whose tarvex.cfg the
// window opens; the level moved on the Compression page and saved reaches the
// running filter by its own reload, and the next response's size changes.
#include <gtest/gtest.h>

#include <QSlider>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "../../platform/sysroot.h"
#include "iissetup.h"
#include "mainwnd.h"
#include "pages.h"
#include "window_support.h"

namespace {

// The Content-Length of a gzip response, -1 for any other answer.
long CompressedLength(int port) {
    std::string response = config_test::HttpGet(port, "/page.html");
    if (response.find("\r\nContent-Encoding: gzip\r\n") == std::string::npos) return -1;
    size_t at = response.find("\r\nContent-Length: ");
    return at == std::string::npos ? -1 : std::stol(response.substr(at + 18));
}

class WindowEndToEndTest : public config_test::WindowTest {};

TEST_F(WindowEndToEndTest, SavedLevelReachesTheRunningFilter) {
    std::filesystem::copy_file(TARVEXCFG_PROGRAM, programDir_ + "tarvexcfg");
    std::filesystem::copy_file(TARVEX_LIBRARY, programDir_ + "tarvex.so");
    WriteConfig("AllowMIME:\"text/*\"\nCompressorLevel:\"9\"\n");
    // Words in no order, so that the level matters.
    std::mt19937 random(7);
    const char* words[] = {"fox", "lazy",        "dog",    "quick",  "brown", "jumps",  "over",
                           "the", "compression", "filter", "window", "level", "server", "page"};
    std::string page = "<html><body><p>\n";
    for (int i = 0; i < 20000; i++) page += std::string(words[random() % 14]) + ' ';
    const std::string site = Path("site");
    std::filesystem::create_directories(site);
    ASSERT_TRUE(platform::WriteFileAtomic(site + "/page.html", page + "</p></body></html>\n"));

    const int port = config_test::FreePort();
    ASSERT_GT(port, 0);
    config_test::ProgramRun run =
        config_test::RunProgram({programDir_ + "tarvexcfg", "-MetaSetupEnd"}, dir_);
    ASSERT_EQ(run.exitCode, 0);
    run = config_test::RunProgram(
        {W3SVC_PROGRAM, "--install", "--bind", "127.0.0.1:" + std::to_string(port), "--root", site,
         "--threads", "2", "--drain-timeout", "2", "--no-access-log"},
        dir_);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(StartAndWait(), SERVICE_STATE_RUNNING);
    const long atLevel9 = CompressedLength(port);
    ASSERT_GT(atLevel9, 0);

    Open();
    auto* level = static_cast<QSlider*>(DialogItem(Page(PAGE_COMPRESSION), ID_COMP_LEVEL));
    ASSERT_EQ(level->value(), 9);
    ASSERT_TRUE(level->isEnabled()) << "level 9 with memory 8 is no template: Manual";
    level->triggerAction(QSlider::SliderToMinimum);
    ASSERT_EQ(configModified, 1);
    Click(window_, ID_MAIN_SAVE);
    ASSERT_EQ(configModified, 0);

    // The filter looks at its file at least every ten seconds.
    long atLevel1 = atLevel9;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(25);
    while (atLevel1 == atLevel9 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        atLevel1 = CompressedLength(port);
    }
    EXPECT_GT(atLevel1, atLevel9) << "level 1 compresses less than level 9";
}

}  // namespace
