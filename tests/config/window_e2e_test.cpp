// From end to end: the web server runs with the filter, whose tarvex.cfg the
// window opens; the level moved on the Compression page and saved reaches the
// running filter by its own reload, and the next response's size changes.
#include <gtest/gtest.h>

#include <QSlider>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "../../platform/sysroot.h"
#include "iissetup.h"
#include "mainwnd.h"
#include "pages.h"
#include "rulepages.h"
#include "window_support.h"

namespace {

// The Content-Length of a gzip response, -1 for any other answer.
long CompressedLength(int port, const char* target = "/page.html") {
    std::string response = config_test::HttpGet(port, target);
    if (response.find("\r\nContent-Encoding: gzip\r\n") == std::string::npos) return -1;
    size_t at = response.find("\r\nContent-Length: ");
    return at == std::string::npos ? -1 : std::stol(response.substr(at + 18));
}

class WindowEndToEndTest : public config_test::WindowTest {
protected:
    // Installs the filter beside a copy of the program with config as its
    // tarvex.cfg, serves a site of page.html and data.json with w3svc and
    // sets port_.
    void Serve(const std::string& config) {
        std::filesystem::copy_file(TARVEXCFG_PROGRAM, programDir_ + "tarvexcfg");
        std::filesystem::copy_file(TARVEX_LIBRARY, programDir_ + "tarvex.so");
        WriteConfig(config);
        // Words in no order, so that the level matters.
        std::mt19937 random(7);
        const char* words[] = {"fox", "lazy",        "dog",    "quick",  "brown", "jumps",  "over",
                               "the", "compression", "filter", "window", "level", "server", "page"};
        std::string text;
        for (int i = 0; i < 20000; i++) text += std::string(words[random() % 14]) + ' ';
        const std::string site = Path("site");
        std::filesystem::create_directories(site);
        ASSERT_TRUE(platform::WriteFileAtomic(site + "/page.html",
                                              "<html><body><p>\n" + text + "</p></body></html>\n"));
        ASSERT_TRUE(
            platform::WriteFileAtomic(site + "/data.json", "{\"text\": \"" + text + "\"}\n"));

        port_ = config_test::FreePort();
        ASSERT_GT(port_, 0);
        config_test::ProgramRun run =
            config_test::RunProgram({programDir_ + "tarvexcfg", "-MetaSetupEnd"}, dir_);
        ASSERT_EQ(run.exitCode, 0);
        run = config_test::RunProgram(
            {W3SVC_PROGRAM, "--install", "--bind", "127.0.0.1:" + std::to_string(port_), "--root",
             site, "--threads", "2", "--drain-timeout", "2", "--no-access-log"},
            dir_);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        ASSERT_EQ(StartAndWait(), ServiceState::kRunning);
    }
    int port_ = 0;
};

TEST_F(WindowEndToEndTest, SavedLevelReachesTheRunningFilter) {
    Serve("AllowMIME:\"text/*\"\nCompressorLevel:\"9\"\n");
    const int port = port_;
    const long atLevel9 = CompressedLength(port);
    ASSERT_GT(atLevel9, 0);

    Open();
    auto* level = static_cast<QSlider*>(DialogItem(Page(PAGE_COMPRESSION), ID_COMP_LEVEL));
    ASSERT_EQ(level->value(), 9);
    ASSERT_TRUE(level->isEnabled()) << "level 9 with memory 8 is no template: Manual";
    level->triggerAction(QSlider::SliderToMinimum);
    ASSERT_EQ(ConfigModified(), 1);
    Click(window_, ID_MAIN_SAVE);
    ASSERT_EQ(ConfigModified(), 0);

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

namespace {

TEST_F(WindowEndToEndTest, DenyRuleAddedOnTheUrlPageStopsCompressingJson) {
    Serve("AllowMIME:\"text/*\"\nAllowMIME:\"application/*\"\n");
    ASSERT_GT(CompressedLength(port_, "/data.json"), 0);

    Open();
    // Add on the URL page opens the rule dialog on a new URL rule, Skip.
    QTimer::singleShot(0, [] {
        QWidget* dialog = RuleDialogHandle();
        ASSERT_NE(dialog, nullptr);
        ItemSetText(dialog, ID_RULE_PATTERN, "*.json", 319);
        DialogSend(dialog, UI_MSG_COMMAND, 1, UI_CMD_CLICKED);
    });
    DialogSend(Page(PAGE_URL), UI_MSG_COMMAND, ID_URL_ADD, UI_CMD_CLICKED);
    Click(window_, ID_MAIN_SAVE);
    ASSERT_NE(ReadText(programDir_ + "tarvex.cfg").find("DenyURL:\"*.json\""), std::string::npos);

    // Within the filter's reload delay the JSON comes back whole; HTML stays compressed.
    long json = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(25);
    while (json != -1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        json = CompressedLength(port_, "/data.json");
    }
    EXPECT_EQ(json, -1) << "data.json is no longer compressed";
    EXPECT_GT(CompressedLength(port_), 0);
}

}  // namespace
