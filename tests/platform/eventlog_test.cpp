// The event log: registration through the registry, the record line, the
// type check and records of concurrent processes.
#include "eventlog.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "registry.h"
#include "sysroot.h"
#include "sysroot_test_support.h"

namespace {

using platform::EventRecord;
using platform::EventSource;
using platform::EventType;
using platform::RegistryKey;
using platform::RegistryRoot;

class EventLogTest : public platform_test::TempRootTest {
protected:
    // Registers a source as an installer would; moduleFile need not exist.
    static void Install(const std::string& source, uint32_t types,
                        const std::string& moduleFile = "/nonexistent/elmsg.so") {
        // ASSERT_* leaves a function with a plain return, which is why Install returns void. After
        // such a failure the calling test goes on, so callers check the source they register.
        auto key =
            RegistryKey::Create(RegistryRoot::LocalMachine, platform::EventSourceKeyPath(source));
        ASSERT_NE(key, nullptr);
        ASSERT_EQ(key->SetString("EventMessageFile", moduleFile), 0);
        ASSERT_EQ(key->SetDword("TypesSupported", types), 0);
    }
    static std::vector<EventRecord> Records() {
        std::vector<EventRecord> records;
        EXPECT_TRUE(platform::ReadEventLog(&records));
        return records;
    }
};

TEST_F(EventLogTest, RegistrationNeedsTheKeyWithBothValues) {
    int error = 0;
    // The key is built up step by step from here: no key, then one value, then TypesSupported with
    // the wrong type, and at last both values as needed. Only the last state may register.
    EXPECT_EQ(EventSource::Register("Tarvex", &error), nullptr);
    EXPECT_EQ(error, ENOENT);

    auto key =
        RegistryKey::Create(RegistryRoot::LocalMachine, platform::EventSourceKeyPath("Tarvex"));
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(key->SetString("EventMessageFile", "/opt/tarvex/elmsg.so"), 0);
    EXPECT_EQ(EventSource::Register("Tarvex", &error), nullptr) << "without TypesSupported";
    EXPECT_EQ(error, ENOENT);
    ASSERT_EQ(key->SetString("TypesSupported", "31"), 0);
    EXPECT_EQ(EventSource::Register("Tarvex", &error), nullptr) << "TypesSupported not a number";

    ASSERT_EQ(key->SetDword("TypesSupported", 31), 0);
    // The lower-case name finds the key created as "Tarvex", since registry names match without
    // regard to case.
    EXPECT_NE(EventSource::Register("tarvex", &error), nullptr);
    // Register wrote ENOENT here earlier, so the 0 shows that success sets the error too.
    EXPECT_EQ(error, 0);
    // An empty name is refused as an argument and is not looked up as a missing key.
    EXPECT_EQ(EventSource::Register("", &error), nullptr);
    EXPECT_EQ(error, EINVAL);
}

TEST_F(EventLogTest, ReportAppendsOneEscapedLine) {
    Install("Tarvex", 31);
    auto source = EventSource::Register("Tarvex");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(
        source->Report(EventType::Information, 0, 0x20000001, {"Tarvex version 2.02 has started."}),
        0);
    // The strings of one record are joined with a blank, so "... tab" and "more" end as "tab
    // more". Line breaks, tabs and backslashes must be escaped, because tabs separate the fields
    // and a line break ends the record.
    EXPECT_EQ(source->Report(EventType::Error, 0, 0x20000001, {"two\nlines\tand \\ tab", "more"}),
              0);
    // Without strings the record is still written, with an empty text.
    EXPECT_EQ(source->Report(EventType::Warning, 0, 7, {}), 0);

    std::string raw;
    ASSERT_TRUE(platform::ReadWholeFile(platform::EventLogPath(), &raw));
    // Three reports give three line ends; the line break inside the second text must not add a
    // fourth.
    EXPECT_EQ(std::count(raw.begin(), raw.end(), '\n'), 3);
    EXPECT_NE(raw.find("\tError\tTarvex\t0x20000001\ttwo\\nlines\\tand \\\\ tab more\n"),
              std::string::npos);

    auto records = Records();
    ASSERT_EQ(records.size(), 3u);
    // The time comes from the running clock, so only its form is checked: local time with a signed
    // offset, such as 2004-12-02T12:00:00+01:00.
    const std::regex isoLocal(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");
    EXPECT_TRUE(std::regex_match(records[0].time, isoLocal)) << records[0].time;
    EXPECT_EQ(records[0].type, "Information");
    EXPECT_EQ(records[0].source, "Tarvex");
    EXPECT_EQ(records[0].eventId, 0x20000001u);
    EXPECT_EQ(records[0].text, "Tarvex version 2.02 has started.");
    EXPECT_EQ(records[1].type, "Error");
    // Reading undoes the escaping, but the joined strings stay one text.
    EXPECT_EQ(records[1].text, "two\nlines\tand \\ tab more");
    EXPECT_EQ(records[2].type, "Warning");
    EXPECT_EQ(records[2].eventId, 7u);
    EXPECT_EQ(records[2].text, "");
}

TEST_F(EventLogTest, UnsupportedTypeWritesNothing) {
    // The mask holds the Information bit alone, so the two other types tried below must be turned
    // away before anything is appended.
    Install("InfoOnly", static_cast<uint32_t>(EventType::Information));
    auto source = EventSource::Register("InfoOnly");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->Report(EventType::Error, 0, 1, {"no"}), EINVAL);
    EXPECT_EQ(source->Report(EventType::AuditSuccess, 0, 1, {"no"}), EINVAL);
    EXPECT_TRUE(Records().empty());
    // A refused report leaves the source usable.
    EXPECT_EQ(source->Report(EventType::Information, 0, 1, {"yes"}), 0);
    EXPECT_EQ(Records().size(), 1u);
}

// Records of several processes, each longer than a pipe's atomic write, are
// whole lines in the end: none lost, none interleaved with another.
TEST_F(EventLogTest, ConcurrentWritersNeverInterleave) {
    constexpr int kWriters = 4;
    constexpr int kRecords = 100;
    Install("Busy", 31);
    for (int w = 0; w < kWriters; ++w) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Each child registers its own source after the fork, so no handle is shared with the
            // parent or another child.
            auto source = EventSource::Register("Busy");
            // A failed registration counts as one failure and skips the loop, which makes the
            // child exit with 1.
            int failures = source == nullptr;
            const std::string text(6000, static_cast<char>('a' + w));
            for (int r = 0; source && r < kRecords; ++r) {
                failures += source->Report(EventType::Information, 0, static_cast<uint32_t>(r),
                                           {text}) != 0;
            }
            // _exit keeps the child from running the parent's exit handlers and from going on with
            // the remaining tests.
            _exit(failures == 0 ? 0 : 1);
        }
    }
    for (int w = 0; w < kWriters; ++w) {
        int status = 0;
        // The children may end in any order. Only their number matters here, and all must have
        // ended before the log is read.
        wait(&status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto records = Records();
    ASSERT_EQ(records.size(), static_cast<size_t>(kWriters * kRecords));
    int perWriter[kWriters] = {};
    for (const EventRecord& record : records) {
        ASSERT_EQ(record.text.size(), 6000u);
        // The letter names the writer: 'c' - 'a' is 2. Comparing the text with 6000 copies of its
        // first letter then exposes even one byte from another process.
        int writer = record.text[0] - 'a';
        ASSERT_TRUE(writer >= 0 && writer < kWriters);
        EXPECT_EQ(record.text, std::string(6000, record.text[0]));
        ++perWriter[writer];
    }
    for (int count : perWriter) EXPECT_EQ(count, kRecords);
}

}  // namespace
