// The activity log: daily file names across midnight, the line format, the
// switch, buffered lines and the directory they belong to, directories that
// cannot be created, over-long lines and many writers at once.
#include "log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../../../../platform/eventlog.h"
#include "basalt.h"
#include "notice.h"
#include "services_fixture.h"

namespace {

using services_test::ReadFile;
using services_test::ServicesTest;

std::atomic<time_t> g_now{0};

time_t TestClock() {
    return g_now.load();
}

// Local time, as the log reads it.
time_t At(int year, int month, int day, int hour, int minute, int second) {
    struct tm local = {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    return mktime(&local);
}

class ActivityLogTest : public ServicesTest {
protected:
    void SetUp() override {
        ServicesTest::SetUp();
        Start();
        CreateActivityLog();
        SetActivityLogClock(TestClock);
        g_now = At(2004, 12, 14, 15, 7, 9);
        logs_ = base_ + "log-tarvex/";
        SetActivityLogDirectory(logs_.c_str());
        SetActivityLogWriteThrough(1);
        SetActivityLogEnabled(1);
    }
    void TearDown() override {
        DestroyActivityLog();
        SetActivityLogClock(nullptr);
        SetNoticeSource("", "");
        ServicesTest::TearDown();
    }
    std::string logs_;
};

TEST_F(ActivityLogTest, LinesGoToTheFileOfTheirDay) {
    WriteActivityLog("%d -> %d [%.2fMS:%s:%s] %s", 20000, 4000, 1.5, "Queued", "gzip", "/a.html");
    EXPECT_EQ(ReadFile(logs_ + "12-14-04.txt"),
              "12/14/2004 15:07:09 20000 -> 4000 [1.50MS:Queued:gzip] /a.html\n");

    g_now = At(2026, 12, 31, 23, 59, 59);
    WriteActivityLog("last of the year");
    g_now = At(2027, 1, 1, 0, 0, 1);
    WriteActivityLog("first of the year");
    EXPECT_EQ(ReadFile(logs_ + "12-31-26.txt"), "12/31/2026 23:59:59 last of the year\n");
    EXPECT_EQ(ReadFile(logs_ + "01-01-27.txt"), "01/01/2027 00:00:01 first of the year\n");
}

TEST_F(ActivityLogTest, DisabledLogWritesAndKeepsNothing) {
    SetActivityLogEnabled(0);
    WriteActivityLog("dropped");
    FlushActivityLog();
    EXPECT_FALSE(std::filesystem::exists(logs_)) << "no directory, no file";
    SetActivityLogEnabled(1);
    WriteActivityLog("kept");
    EXPECT_EQ(ReadFile(logs_ + "12-14-04.txt"), "12/14/2004 15:07:09 kept\n");
}

TEST_F(ActivityLogTest, BufferedLinesStayWithTheirDirectory) {
    SetActivityLogWriteThrough(0);
    WriteActivityLog("old 1");
    WriteActivityLog("old 2");
    EXPECT_FALSE(std::filesystem::exists(logs_ + "12-14-04.txt")) << "still buffered";
    const std::string moved = base_ + "moved/deeper/";
    SetActivityLogDirectory(moved.c_str());
    WriteActivityLog("new");
    FlushActivityLog();
    EXPECT_EQ(ReadFile(logs_ + "12-14-04.txt"),
              "12/14/2004 15:07:09 old 1\n12/14/2004 15:07:09 old 2\n");
    EXPECT_EQ(ReadFile(moved + "12-14-04.txt"), "12/14/2004 15:07:09 new\n");

    // Switching off together with the directory writes the buffered lines first.
    WriteActivityLog("before the switch");
    SetActivityLogTarget(0, logs_.c_str());
    EXPECT_NE(ReadFile(moved + "12-14-04.txt").find("before the switch"), std::string::npos);
}

TEST_F(ActivityLogTest, FullBufferIsWrittenWithoutAFlush) {
    SetActivityLogWriteThrough(0);
    const std::string text(100, 'x');
    int lines = 0;
    while (!std::filesystem::exists(logs_ + "12-14-04.txt") && lines < 1000) {
        WriteActivityLog("%s", text.c_str());
        ++lines;
    }
    // Written once fewer than one longest line's bytes were left free.
    const int lineBytes = 20 + 100 + 1;
    EXPECT_GT(lines * lineBytes, ACTIVITY_BUFFER_SIZE - ACTIVITY_LINE_LIMIT - 1);
    EXPECT_LE(lines * lineBytes, ACTIVITY_BUFFER_SIZE);
    EXPECT_EQ(ReadFile(logs_ + "12-14-04.txt").size(), static_cast<size_t>(lines * lineBytes));
}

TEST_F(ActivityLogTest, DirectoryThatCannotBeCreatedLosesOnlyItsLines) {
    services_test::RewriteFile(base_ + "plain-file", "not a directory");
    const std::string impossible = base_ + "plain-file/logs/";
    SetActivityLogDirectory(impossible.c_str());
    WriteActivityLog("lost");
    SetActivityLogDirectory(logs_.c_str());
    WriteActivityLog("kept");
    EXPECT_EQ(ReadFile(logs_ + "12-14-04.txt"), "12/14/2004 15:07:09 kept\n");

    // A directory too long for the log loses its lines rather than writing elsewhere.
    const std::string tooLong = base_ + std::string(ACTIVITY_DIRECTORY_SIZE, 'd') + "/";
    SetActivityLogDirectory(tooLong.c_str());
    WriteActivityLog("lost as well");
    SetActivityLogDirectory(logs_.c_str());
    EXPECT_EQ(ReadFile(logs_ + "12-14-04.txt"), "12/14/2004 15:07:09 kept\n");
}

// A day's file that exists but cannot be written (a directory in its place, a read-only file) is
// given up at once, reported once, and left alone for a minute, so that the responses meanwhile
// do not each pay for the failure; the next day's file is tried at once.
TEST_F(ActivityLogTest, UnwritableFileIsReportedOnceAndLeftAloneForAMinute) {
    SetNoticeSource("Tarvex", (base_ + "elmsg.so").c_str());
    const std::string file = logs_ + "12-14-04.txt";
    std::filesystem::create_directories(file);
    testing::internal::CaptureStderr();
    auto begin = std::chrono::steady_clock::now();
    WriteActivityLog("lost");
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1000))
        << "no retries for an error that waiting does not mend";

    // Writable again, but nobody looks before the minute is over.
    std::filesystem::remove(file);
    g_now = At(2004, 12, 14, 15, 8, 8);
    WriteActivityLog("not tried");
    EXPECT_FALSE(std::filesystem::exists(file));
    g_now = At(2004, 12, 14, 15, 8, 10);
    WriteActivityLog("kept");
    EXPECT_EQ(ReadFile(file), "12/14/2004 15:08:10 kept\n");

    // A read-only file fails for the superuser too; the next day's file does not wait.
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    g_now = At(2004, 12, 14, 23, 59, 50);
    WriteActivityLog("lost at night");
    g_now = At(2004, 12, 15, 0, 0, 10);
    WriteActivityLog("next day");
    EXPECT_EQ(ReadFile(logs_ + "12-15-04.txt"), "12/15/2004 00:00:10 next day\n");
    EXPECT_EQ(ReadFile(file), "12/14/2004 15:08:10 kept\n");

    // Each of the two failures is reported once: event log and standard error.
    const std::string errors = testing::internal::GetCapturedStderr();
    std::vector<platform::EventRecord> records;
    ASSERT_TRUE(platform::ReadEventLog(&records));
    ASSERT_EQ(records.size(), 2u) << errors;
    for (const auto& record : records) {
        EXPECT_EQ(record.type, "Error");
        EXPECT_EQ(record.source, "Tarvex");
        EXPECT_NE(record.text.find("Unable to write to the activity log " + file),
                  std::string::npos)
            << record.text;
        EXPECT_NE(errors.find("Tarvex: " + record.text + "\n"), std::string::npos) << errors;
    }
}

TEST_F(ActivityLogTest, OverlongLineIsCutWithItsLineEnd) {
    const std::string text(6000, 'u');
    WriteActivityLog("%s", text.c_str());
    WriteActivityLog("next");
    const std::string content = ReadFile(logs_ + "12-14-04.txt");
    ASSERT_EQ(content.size(), static_cast<size_t>(ACTIVITY_LINE_LIMIT) + 25);
    EXPECT_EQ(content[ACTIVITY_LINE_LIMIT - 1], '\n');
    EXPECT_EQ(content.substr(ACTIVITY_LINE_LIMIT), "12/14/2004 15:07:09 next\n");
}

TEST_F(ActivityLogTest, ConcurrentWritersKeepEveryLineWhole) {
    constexpr int kThreads = 6;
    constexpr int kLines = 400;
    for (int writeThrough : {1, 0}) {
        SetActivityLogWriteThrough(writeThrough);
        g_now = At(2010, 3, writeThrough + 1, 12, 0, 0);
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t) {
            writers.emplace_back([t] {
                for (int i = 0; i < kLines; ++i) WriteActivityLog("writer %d line %04d end", t, i);
            });
        }
        for (auto& writer : writers) writer.join();
        FlushActivityLog();
        const std::string file = logs_ + (writeThrough ? "03-02-10.txt" : "03-01-10.txt");
        const std::string content = ReadFile(file);
        std::vector<int> next(kThreads, 0);
        size_t position = 0;
        int total = 0;
        while (position < content.size()) {
            size_t end = content.find('\n', position);
            ASSERT_NE(end, std::string::npos);
            int writer = -1;
            int line = -1;
            ASSERT_EQ(
                sscanf(content.c_str() + position + 20, "writer %d line %d end", &writer, &line),
                2);
            // Lines of one writer keep their order.
            EXPECT_EQ(line, next[writer]++);
            position = end + 1;
            ++total;
        }
        EXPECT_EQ(total, kThreads * kLines) << "write-through " << writeThrough;
    }
}

}  // namespace
