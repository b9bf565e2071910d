// The background worker: the start and stop notices in the event log with
// the real message module, notices changed by a reload, no thread without a
// configuration read at start, and the activity-log keywords.
#include "worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../../../../platform/eventlog.h"
#include "../../../../platform/registry.h"
#include "basalt.h"
#include "log.h"
#include "services_fixture.h"

namespace {

using services_test::ParsedFile;
using services_test::ReadFile;
using services_test::ServicesTest;
using services_test::WaitFor;

// The version in both texts is the one SetUp hands to InitWorker as StrAtoF("2.02"), so these
// strings and that argument have to change together.
constexpr const char* kStarted = "Tarvex version 2.02 has started.";
constexpr const char* kShutDown = "Tarvex version 2.02 has shut down.";

// Noon of 2 December 2004, local time.
time_t FixedClock() {
    struct tm local = {};
    // tm_year counts from 1900 and tm_mon from 0, so 104, 11 and 2 give the 12-02-04 that the
    // expected log file names carry.
    local.tm_year = 104;
    local.tm_mon = 11;
    local.tm_mday = 2;
    local.tm_hour = 12;
    // -1 leaves it to mktime to find out whether summer time applies, so the result is noon in any
    // time zone.
    local.tm_isdst = -1;
    return mktime(&local);
}

// Runs each test against an initialized worker and an activity log whose date is fixed. No
// settings are applied here, so a test decides with its own ApplyWorkerSettings call whether a
// thread starts and where lines go.
class WorkerTest : public ServicesTest {
protected:
    void SetUp() override {
        ServicesTest::SetUp();
        Start();
        CreateActivityLog();
        SetActivityLogWriteThrough(1);
        SetActivityLogClock(FixedClock);
        ASSERT_EQ(InitWorker(base_.c_str(), "tarvex", "Tarvex", StrAtoF("2.02")), 1);
    }
    void TearDown() override {
        // Tests that stopped the worker themselves reach this call a second time, so StopWorker
        // has to tolerate being repeated. The clock is reset only after the log that was given it
        // has been destroyed.
        StopWorker();
        DestroyActivityLog();
        SetActivityLogClock(nullptr);
        ServicesTest::TearDown();
    }
    void InstallMessageModule() {
        // The module has to lie in base_ under this name, since the registry value checked later
        // is base_ + "elmsg.so". copy_file throws if the target already exists, so call this once
        // per test.
        std::filesystem::copy_file(TARVEX_ELMSG_PATH, base_ + "elmsg.so");
    }
    // Static, so the captureless lambdas given to WaitFor can call it. A log that cannot be read
    // fails the test but still returns a vector.
    static std::vector<platform::EventRecord> Records() {
        std::vector<platform::EventRecord> records;
        EXPECT_TRUE(platform::ReadEventLog(&records));
        return records;
    }
    static std::vector<std::string> Texts() {
        std::vector<std::string> texts;
        for (const auto& record : Records()) texts.push_back(record.text);
        return texts;
    }
    // The file the activity log writes today's lines to, found by writing one.
    std::string ActivityFile() const {
        // No flush stands between this write and the search, so the line must be on disk when the
        // call returns; SetUp turns write-through on beforehand.
        WriteActivityLog("probe");
        for (const auto& entry : std::filesystem::recursive_directory_iterator(base_)) {
            if (entry.path().extension() == ".txt" &&
                ReadFile(entry.path()).find("probe") != std::string::npos) {
                std::filesystem::path file = entry.path();
                // Removing the file keeps an old probe from being found by the next case. The
                // function returns at once, so the directory iterator is never advanced after the
                // removal.
                std::filesystem::remove(file);
                return file.string();
            }
        }
        return "";
    }
};

TEST_F(WorkerTest, NoticesAtStartAndStopThroughTheMessageModule) {
    InstallMessageModule();
    ParsedFile file("NotifyStartStop: 1\n");
    // The second argument tells the read at start (1) from a reload (0); the start notice depends
    // on it.
    EXPECT_EQ(ApplyWorkerSettings(file.get(), 1), 1);
    // The start notice arrives asynchronously, so the test waits for it before stopping and can
    // then count on exactly two records in a known order.
    ASSERT_TRUE(WaitFor([] { return !Records().empty(); }));
    StopWorker();

    auto records = Records();
    ASSERT_EQ(records.size(), 2u);
    for (const auto& record : records) {
        EXPECT_EQ(record.type, "Information");
        EXPECT_EQ(record.source, "Tarvex");
        EXPECT_EQ(record.eventId, 0x20000001u);
    }
    EXPECT_EQ(records[0].text, kStarted);
    EXPECT_EQ(records[1].text, kShutDown);

    auto key = platform::RegistryKey::Open(platform::RegistryRoot::LocalMachine,
                                           platform::EventSourceKeyPath("Tarvex"));
    ASSERT_NE(key, nullptr);
    platform::RegistryValue value;
    ASSERT_EQ(key->Get("EventMessageFile", &value), 0);
    EXPECT_EQ(value.text, base_ + "elmsg.so");
    ASSERT_EQ(key->Get("TypesSupported", &value), 0);
    // 31 is 1 + 2 + 4 + 8 + 16: the bits of all five classic event types are set.
    EXPECT_EQ(value.number, 31u);
    const std::string log = DebugLog();
    // find returns npos, the largest size_t, for a missing line. A missing "beginning" or
    // "completed" line therefore fails the comparison in which it stands on the left.
    EXPECT_LT(log.find("Worker thread beginning\n"), log.find("Worker thread completed\n"));
    EXPECT_LT(log.find("Worker thread completed\n"), log.find("Worker system shut down\n"));
}

TEST_F(WorkerTest, ReloadDecidesTheShutDownNotice) {
    ParsedFile atStart("NotifyStartStop: on\n");
    ApplyWorkerSettings(atStart.get(), 1);
    // The start notice has to be in the log before the reload switches notices off, or the two
    // would race.
    ASSERT_TRUE(WaitFor([] { return !Records().empty(); }));
    ParsedFile reload("NotifyStartStop: 0\n");
    ApplyWorkerSettings(reload.get(), 0);
    StopWorker();
    // Without the message module the text is the insertion string itself.
    EXPECT_EQ(Texts(), std::vector<std::string>{kStarted});
}

TEST_F(WorkerTest, NoThreadWithoutAConfigurationAtStart) {
    // A file first read by the monitor later is a reload: no thread, no notice.
    ParsedFile later("NotifyStartStop: 1\n");
    ApplyWorkerSettings(later.get(), 0);
    StopWorker();
    EXPECT_TRUE(Records().empty());
    // The event source is not registered either: without a start there is no key for it in the
    // registry.
    EXPECT_FALSE(platform::RegistryKey::Exists(platform::RegistryRoot::LocalMachine,
                                               platform::EventSourceKeyPath("Tarvex")));
    EXPECT_FALSE(DebugLogHas("Worker thread beginning"));
}

TEST_F(WorkerTest, ActivityLogKeywords) {
    // Absolute, yet still below base_, because ActivityFile searches only there.
    const std::string absolute = base_ + "absolute/dir";
    const struct {
        const char* name;
        std::string text;
        std::string file;  // "" when the log is off
    } cases[] = {
        {"no keywords: off", "", ""},
        {"on in the default directory", "LogEnabled: 1\n", base_ + "log-tarvex/12-02-04.txt"},
        {"no yes/no word switches it on", "LogEnabled: perhaps\n",
         base_ + "log-tarvex/12-02-04.txt"},
        {"off", "LogEnabled: OFF\nLogDirectory: logs\n", ""},
        {"relative directory", "LogEnabled: yes\nLogDirectory: logs\n",
         base_ + "logs/12-02-04.txt"},
        {"backslashes", "LogEnabled: 1\nLogDirectory: \\logs\\daily\n",
         base_ + "logs/daily/12-02-04.txt"},
        {"absolute directory", "LogEnabled: 1\nLogDirectory: " + absolute + "\n",
         absolute + "/12-02-04.txt"},
        {"first entry counts", "LogEnabled: 1\nLogEnabled: 0\nLogDirectory: a\nLogDirectory: b\n",
         base_ + "a/12-02-04.txt"},
        {"a removed directory goes back to the default", "LogEnabled: 1\n",
         base_ + "log-tarvex/12-02-04.txt"},
    };
    // The cases run in order on the same log, so settings could leak from one to the next. The
    // last case relies on this: directory "a" was set just before it and must be forgotten once
    // the keyword is gone.
    for (const auto& c : cases) {
        ParsedFile file(c.text);
        ApplyWorkerSettings(file.get(), 0);
        EXPECT_EQ(ActivityFile(), c.file) << c.name;
    }
}

// Lines written while the keywords are applied again and again (the directory changing each
// time) all arrive: the log is never off, nor pointed elsewhere, in between.
TEST_F(WorkerTest, ReapplyingLosesNoLineOfAConcurrentWriter) {
    ParsedFile a("LogEnabled: 1\nLogDirectory: a\n");
    ParsedFile b("LogEnabled: 1\nLogDirectory: b\n");
    // The log is switched on before any writer starts; lines written earlier would be counted but
    // stored nowhere.
    ApplyWorkerSettings(a.get(), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; t++) {
        writers.emplace_back([&] {
            while (!stop.load()) {
                WriteActivityLog("response line");
                // Counted after the write returns, so once the writers are joined the counter
                // equals the number of finished calls.
                written++;
            }
        });
    }
    ASSERT_TRUE(WaitFor([&] { return written.load() > 100; }));
    // Odd rounds apply b and even ones a. As a was in force before the loop, each of the 2000
    // calls changes the directory.
    for (int i = 1; i <= 2000; i++) ApplyWorkerSettings((i % 2 ? b : a).get(), 0);
    stop = true;
    for (auto& writer : writers) writer.join();
    FlushActivityLog();
    size_t lines = 0;
    for (const char* directory : {"a/", "b/"}) {
        // The fixed clock keeps the date from changing, so each directory holds just this one file
        // and the two together must hold every line.
        const std::string text = ReadFile(base_ + directory + "12-02-04.txt");
        lines += std::count(text.begin(), text.end(), '\n');
    }
    EXPECT_EQ(lines, static_cast<size_t>(written.load()));
    // The default directory would appear if a reload passed through the state without
    // LogDirectory, even for a moment.
    EXPECT_FALSE(std::filesystem::exists(base_ + "log-tarvex"));
}

}  // namespace
