// The configuration service through its real monitor thread: the read at
// start, reloads of a changed file (replaced or rewritten in place), no
// reload of an unchanged one, a deleted and recreated file, "Monitor" files,
// the debug log switches and the stop; and the path rule.
#include "config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../../BASALT/core_test_support.h"
#include "basalt.h"
#include "services_fixture.h"

namespace {

using services_test::ReadFile;
using services_test::ReplaceFile;
using services_test::RewriteFile;
using services_test::ServicesTest;
using services_test::WaitFor;

constexpr const char* kVersionLine = "Tarvex Version 2.02 (Release)\n";

// What the settings handler was given, call by call.
struct Application {
    int firstLoad;
    std::string value;  // the file's "Value" keyword, "" when absent
};

std::mutex g_applicationsLock;
std::vector<Application> g_applications;
// Runs once, inside the next application of a configuration.
std::function<void()> g_duringApply;

int RecordingHandler(DataFile* file, int firstLoad) {
    DataFileEntry* entry = nullptr;
    std::string value;
    if (DataFileFind(file, "Value", &entry)) {
        const char* keyword = nullptr;
        const char* text = nullptr;
        DataFileGetEntry(file, entry, &keyword, &text);
        value = text;
    }
    std::function<void()> duringApply;
    {
        std::lock_guard<std::mutex> lock(g_applicationsLock);
        g_applications.push_back({firstLoad, value});
        duringApply.swap(g_duringApply);
    }
    if (duringApply) duringApply();
    return 1;
}

class ConfigServiceTest : public ServicesTest {
protected:
    void SetUp() override {
        ServicesTest::SetUp();
        std::lock_guard<std::mutex> lock(g_applicationsLock);
        g_applications.clear();
        g_duringApply = nullptr;
    }
    void TearDown() override {
        if (running_) StopConfigService();
        ServicesTest::TearDown();
    }
    void StartService() {
        ASSERT_EQ(
            StartConfigService(base_.c_str(), ConfigPath().c_str(), RecordingHandler, kVersionLine),
            1);
        running_ = true;
        // The monitor records the files' present status before it watches.
        ASSERT_TRUE(WaitFor([] {
            char path[FILE_PATH_SIZE];
            DebugFlags flags = 0;
            DebugGetOutput(path, sizeof(path), &flags);
            return (flags & DEBUG_LOGFILE) == 0 ||
                   ReadFile(path).find("Config file monitor started\n") != std::string::npos;
        }));
    }
    std::string ConfigPath() const { return base_ + "tarvex.cfg"; }
    static std::vector<Application> Applications() {
        std::lock_guard<std::mutex> lock(g_applicationsLock);
        return g_applications;
    }
    static bool AppliedTimes(size_t count) {
        return WaitFor([count] { return Applications().size() >= count; });
    }
    bool running_ = false;
};

TEST_F(ConfigServiceTest, ReadsAtStartAndReloadsAChangedFile) {
    Start();
    ReplaceFile(ConfigPath(), "Value: 1\n");
    StartService();
    ASSERT_EQ(Applications().size(), 1u);
    EXPECT_EQ(Applications()[0].firstLoad, 1);
    EXPECT_EQ(Applications()[0].value, "1");

    // The kernel's notice wakes the monitor long before its 10-second look.
    auto begin = std::chrono::steady_clock::now();
    ReplaceFile(ConfigPath(), "Value: 2\n");
    ASSERT_TRUE(AppliedTimes(2));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    EXPECT_EQ(Applications()[1].firstLoad, 0);
    EXPECT_EQ(Applications()[1].value, "2");
    EXPECT_TRUE(WaitFor([this] { return DebugLogHas("New config loaded and active\n"); }));
    const std::string log = DebugLog();
    EXPECT_LT(log.find("Config file has changed\n"), log.find("New config loaded and active\n"));

    // A file rewritten in place is seen as well. Rewriting in place empties the file first, so
    // the monitor may apply that moment too; the write's own notice then brings the whole file.
    RewriteFile(ConfigPath(), "Value: 3 rewritten\n");
    EXPECT_TRUE(WaitFor([] { return Applications().back().value == "3 rewritten"; }));
}

// Where only tarvex.cfg is writable, a save rewrites it in place: the monitor applies the old
// text or the new one, never a part of either.
TEST_F(ConfigServiceTest, InPlaceSaveIsNeverAppliedHalfWritten) {
    Start();
    ASSERT_EQ(chmod(base_.c_str(), 0755), 0);
    ReplaceFile(ConfigPath(), "Value: start\n");
    ASSERT_EQ(chmod(ConfigPath().c_str(), 0666), 0);
    StartService();
    const std::string values[] = {std::string(200000, 'a'), std::string(300000, 'b')};
    DataFile* files[2] = {};
    for (int i = 0; i < 2; i++) {
        DataFileCreate(&files[i]);
        DataFileSetPath(files[i], ConfigPath().c_str());
        DataFileAddCopy(files[i], "Value", values[i].c_str(), 1);
    }
    {
        basalt_test::AsUnprivilegedUser user(DebugLogPath());
        for (int i = 0; i < 40; i++) {
            ASSERT_EQ(DataFileWrite(files[i % 2]), 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    EXPECT_TRUE(WaitFor([&] { return Applications().back().value == values[1]; }));
    EXPECT_TRUE(DebugLogHas("writing it in place"));
    for (const Application& a : Applications()) {
        EXPECT_TRUE(a.value == "start" || a.value == values[0] || a.value == values[1])
            << a.value.size() << " bytes applied";
    }
    for (DataFile*& file : files) DataFileDestroy(&file);
}

TEST_F(ConfigServiceTest, ChangeWhileTheMonitorStartsIsNotLost) {
    Start();
    ReplaceFile(ConfigPath(), "Value: 1\n");
    ASSERT_EQ(
        StartConfigService(base_.c_str(), ConfigPath().c_str(), RecordingHandler, kVersionLine), 1);
    running_ = true;
    ReplaceFile(ConfigPath(), "Value: 2\n");
    ASSERT_TRUE(AppliedTimes(2));
    EXPECT_EQ(Applications().back().value, "2");
}

TEST_F(ConfigServiceTest, UnchangedFileIsNotReloaded) {
    Start();
    ReplaceFile(ConfigPath(), "Value: 1\n");
    StartService();
    // Other files of the directory come and go; the configuration stays.
    RewriteFile(base_ + "unrelated.txt", "x");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(Applications().size(), 1u);
    EXPECT_FALSE(DebugLogHas("Config file has changed\n"));
}

TEST_F(ConfigServiceTest, MissingFileKeepsDefaultsUntilItAppears) {
    Start();
    StartService();
    EXPECT_TRUE(Applications().empty());

    ReplaceFile(ConfigPath(), "Value: created\n");
    ASSERT_TRUE(AppliedTimes(1));
    EXPECT_EQ(Applications()[0].firstLoad, 0) << "a file read later is a reload";
    EXPECT_EQ(Applications()[0].value, "created");

    // Deleting it changes nothing; writing it again reloads it.
    std::filesystem::remove(ConfigPath());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Applications().size(), 1u);
    ReplaceFile(ConfigPath(), "Value: recreated\n");
    ASSERT_TRUE(AppliedTimes(2));
    EXPECT_EQ(Applications()[1].value, "recreated");
}

TEST_F(ConfigServiceTest, MonitoredFileReloadsTheConfiguration) {
    Start();
    RewriteFile(base_ + "other.txt", "one");
    ReplaceFile(ConfigPath(), "Monitor1: other.txt\nValue: watching\n");
    StartService();
    ASSERT_EQ(Applications().size(), 1u);

    RewriteFile(base_ + "other.txt", "two");
    ASSERT_TRUE(AppliedTimes(2));
    EXPECT_EQ(Applications()[1].value, "watching");
    EXPECT_TRUE(DebugLogHas("Monitored file has changed (" + base_ + "other.txt)\n"));
    EXPECT_FALSE(DebugLogHas("Config file has changed\n"));

    // A reload without the Monitor line stops watching it.
    ReplaceFile(ConfigPath(), "Value: alone\n");
    ASSERT_TRUE(AppliedTimes(3));
    RewriteFile(base_ + "other.txt", "three");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(Applications().size(), 3u);
}

// A change made while a configuration is being applied (before the monitor
// renews its watches) is picked up at once, not at the next 10-second look.
TEST_F(ConfigServiceTest, ChangeDuringAnApplicationIsNotMissed) {
    Start();
    ReplaceFile(ConfigPath(), "Value: 1\n");
    StartService();
    {
        std::lock_guard<std::mutex> lock(g_applicationsLock);
        g_duringApply = [this] { ReplaceFile(ConfigPath(), "Value: 3\n"); };
    }
    ReplaceFile(ConfigPath(), "Value: 2\n");
    ASSERT_TRUE(WaitFor([] { return Applications().size() >= 3; }, 4000));
    EXPECT_EQ(Applications()[2].value, "3");
}

TEST_F(ConfigServiceTest, DebugSwitchesTheDebugLogFile) {
    // As the filter starts: everything but the log file.
    Start(DEBUG_VERBOSE | DEBUG_APPEND | DEBUG_NO_MSGBOX);
    ReplaceFile(ConfigPath(), "Debug: yes\nDebugPath: dbg/\n");
    StartService();
    char path[FILE_PATH_SIZE];
    DebugFlags flags = 0;
    DebugGetOutput(path, sizeof(path), &flags);
    const std::string moved = base_ + "dbg/debug-tarvex.log";
    EXPECT_EQ(path, moved);
    EXPECT_NE(flags & DEBUG_LOGFILE, 0u);
    const std::string log = ReadFile(moved);
    EXPECT_NE(log.find("[ISAPI Debugging]"), std::string::npos) << log;
    EXPECT_NE(log.find(kVersionLine), std::string::npos) << log;

    // Already on: a new DebugPath changes nothing.
    ReplaceFile(ConfigPath(), "Debug: 1\nDebugPath: elsewhere/\nValue: 2\n");
    ASSERT_TRUE(AppliedTimes(2));
    DebugGetOutput(path, sizeof(path), &flags);
    EXPECT_EQ(path, moved);

    ReplaceFile(ConfigPath(), "Debug: 0\nValue: 3\n");
    ASSERT_TRUE(AppliedTimes(3));
    DebugGetOutput(path, sizeof(path), &flags);
    EXPECT_EQ(flags & DEBUG_LOGFILE, 0u);
    EXPECT_EQ(path, moved);
}

TEST_F(ConfigServiceTest, UnusableDebugPathKeepsTheLogWhereItWas) {
    Start(DEBUG_VERBOSE | DEBUG_APPEND | DEBUG_NO_MSGBOX);
    RewriteFile(base_ + "plain-file", "not a directory");
    ReplaceFile(ConfigPath(), "Debug: 1\nDebugPath: plain-file/dbg/\n");
    StartService();
    char path[FILE_PATH_SIZE];
    DebugFlags flags = 0;
    DebugGetOutput(path, sizeof(path), &flags);
    EXPECT_EQ(path, DebugLogPath());
    EXPECT_NE(flags & DEBUG_LOGFILE, 0u);
    EXPECT_TRUE(DebugLogHas("[ISAPI Debugging]"));
}

TEST_F(ConfigServiceTest, StopEndsTheMonitorAtOnce) {
    Start();
    ReplaceFile(ConfigPath(), "Value: 1\n");
    StartService();
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(StopConfigService(), 1);
    running_ = false;
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
    const std::string log = DebugLog();
    ASSERT_NE(log.find("Config file monitor finished\n"), std::string::npos);
    EXPECT_LT(log.find("Config file monitor finished\n"), log.find("Config system shut down\n"));
}

// A stop that comes while the monitor is still applying a configuration waits for it, however
// long that takes: the service, and the filter's locks and logs behind the handler, are freed
// only once the monitor has ended.
TEST_F(ConfigServiceTest, StopWaitsForAMonitorThatIsLate) {
    Start();
    ReplaceFile(ConfigPath(), "Value: 1\n");
    StartService();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> applying{false};
    std::atomic<bool> applied{false};
    {
        std::lock_guard<std::mutex> lock(g_applicationsLock);
        g_duringApply = [&] {
            applying = true;
            released.wait();
            applied = true;
        };
    }
    ReplaceFile(ConfigPath(), "Value: 2\n");
    ASSERT_TRUE(WaitFor([&] { return applying.load(); }));

    SetConfigStopPatience(100);
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        StopConfigService();
        stopped = true;
    });
    running_ = false;
    const bool late = WaitFor([this] {
        return DebugLogHas("Config file monitor did not stop within 100 ms; waiting for it\n");
    });
    EXPECT_TRUE(late);
    EXPECT_FALSE(stopped.load()) << "the stop returned while the monitor was still applying";
    release.set_value();
    stopper.join();
    SetConfigStopPatience(0);
    EXPECT_TRUE(applied.load());
    const std::string log = DebugLog();
    ASSERT_NE(log.find("Config file monitor finished\n"), std::string::npos);
    EXPECT_LT(log.find("Config file monitor finished\n"), log.find("Config system shut down\n"));
}

TEST(ResolveFilterPathTest, Table) {
    const struct {
        const char* name;
        const char* path;
        int trailing;
        const char* expected;
    } cases[] = {
        {"relative", "logs/x", 0, "/srv/www/filters/logs/x"},
        {"absolute gains a separator", "/var/log/tarvex", 1, "/var/log/tarvex/"},
        {"absolute loses its separator", "/var/log/tarvex/", 0, "/var/log/tarvex"},
        {"leading backslash dropped", "\\logs\\x", 0, "/srv/www/filters/logs/x"},
        {"backslashes become slashes", "logs\\daily\\", 1, "/srv/www/filters/logs/daily/"},
        {"empty stays empty", "", 0, ""},
        {"empty directory is the base", "", 1, "/srv/www/filters/"},
        {"root stays", "/", 0, "/"},
    };
    for (const auto& c : cases) {
        char result[FILE_PATH_SIZE];
        EXPECT_EQ(
            ResolveFilterPath("/srv/www/filters/", c.path, c.trailing, result, sizeof(result)), 1)
            << c.name;
        EXPECT_STREQ(result, c.expected) << c.name;
    }
    // A path that does not fit is refused, never cut.
    char small[24];
    EXPECT_EQ(ResolveFilterPath("/srv/www/filters/", "logs/daily", 0, small, sizeof(small)), 0);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(ResolveFilterPath("/srv/", "/a/b/c/d/e/f/g/h/i/j/k/l", 1, small, sizeof(small)), 0);
}

}  // namespace
