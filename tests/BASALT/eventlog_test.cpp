// The event log source through Basalt: registration in the registry, the
// entries in the machine's Application log, and every way a report is
// refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../platform/eventlog.h"
#include "../../platform/registry.h"
#include "../../platform/sysroot.h"
#include "basalt.h"
#include "store_test_support.h"

namespace {

using basalt_test::StoreTest;

// Key the source is registered under. It ends in the source name, so it fits only a log whose
// source was set to Tarvex.
constexpr const char* kKeyPath =
    "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\Tarvex";

// Gives each test a created but not yet opened log, so a test decides itself which settings are in
// place before EventLogOpen.
class EventLogSourceTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        ASSERT_EQ(EventLogCreate(&log_), 1);
    }
    // Destroy takes the address of the pointer and must null it. It runs before the base teardown,
    // so the log goes while the fixture beneath it still stands.
    void TearDown() override {
        EventLogDestroy(&log_);
        EXPECT_EQ(log_, nullptr);
        StoreTest::TearDown();
    }
    // Supplies both settings EventLogOpen insists on; OpenNeedsSourceAndMessageFile leaves out one
    // at a time instead of calling this.
    void Prepare() {
        EventLogSetSource(log_, "Tarvex");
        EventLogSetMessageFile(log_, "/srv/www/filters/elmsg.so");
    }
    // Uses EXPECT_TRUE because a fatal gtest assertion can't be used in a function that returns a
    // value. A failed read is therefore reported, and the test goes on with whatever was read.
    static std::vector<platform::EventRecord> Records() {
        std::vector<platform::EventRecord> records;
        EXPECT_TRUE(platform::ReadEventLog(&records));
        return records;
    }
    EventLog* log_ = nullptr;
};

TEST_F(EventLogSourceTest, OpenRegistersTheSourceAndReportsReachTheLog) {
    Prepare();
    ASSERT_EQ(EventLogOpen(log_), 1);
    auto key = platform::RegistryKey::Open(platform::RegistryRoot::LocalMachine, kKeyPath);
    ASSERT_NE(key, nullptr);
    platform::RegistryValue value;
    ASSERT_EQ(key->Get("EventMessageFile", &value), 0);
    EXPECT_EQ(value.text, "/srv/www/filters/elmsg.so");
    ASSERT_EQ(key->Get("TypesSupported", &value), 0);
    EXPECT_EQ(value.number, 31u);

    EXPECT_EQ(
        EventLogReport(log_, EVENT_INFORMATION, "%s version %.2f has started.", "Tarvex", 2.02), 1);
    EXPECT_EQ(EventLogReport(log_, EVENT_WARNING, "warned"), 1);
    EXPECT_EQ(EventLogReport(log_, EVENT_ERROR, "failed %d", 5), 1);
    auto records = Records();
    // Entries come back in the order they were reported, which the index checks below rely on.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].type, "Information");
    EXPECT_EQ(records[0].source, "Tarvex");
    EXPECT_EQ(records[0].eventId, EVENT_MESSAGE_ID);
    EXPECT_EQ(records[0].text, "Tarvex version 2.02 has started.");
    EXPECT_EQ(records[1].type, "Warning");
    EXPECT_EQ(records[2].type, "Error");
    EXPECT_EQ(records[2].text, "failed 5");

    // A moved installation registers its new message file at the next open.
    EventLogClose(log_);
    EventLogSetMessageFile(log_, "/opt/tarvex/elmsg.so");
    ASSERT_EQ(EventLogOpen(log_), 1);
    // The key opened before the second EventLogOpen is still used here, so its Get has to see the
    // value written since.
    ASSERT_EQ(key->Get("EventMessageFile", &value), 0);
    EXPECT_EQ(value.text, "/opt/tarvex/elmsg.so");
}

TEST_F(EventLogSourceTest, RefusedReportsWriteNothing) {
    Prepare();
    EXPECT_EQ(EventLogReport(log_, EVENT_INFORMATION, "not open"), 0);
    ASSERT_EQ(EventLogOpen(log_), 1);
    // The log is open at this point, so only the type can be the reason for these two refusals.
    EXPECT_EQ(EventLogReport(log_, 4, "type 4"), 0);
    EXPECT_EQ(EventLogReport(log_, 0, "type 0"), 0);
    EventLogClose(log_);
    EXPECT_EQ(EventLogReport(log_, EVENT_INFORMATION, "closed"), 0);
    EXPECT_TRUE(Records().empty());
}

TEST_F(EventLogSourceTest, OpenNeedsSourceAndMessageFile) {
    EventLogSetSource(log_, "Tarvex");
    EXPECT_EQ(EventLogOpen(log_), 0);
    EXPECT_FALSE(platform::RegistryKey::Exists(platform::RegistryRoot::LocalMachine, kKeyPath));

    // A message file path that does not fit is refused, never cut.
    const std::string tooLong = "/srv/" + std::string(EVENT_MESSAGE_FILE_SIZE, 'd') + "/elmsg.so";
    // The path is 5 + EVENT_MESSAGE_FILE_SIZE + 9 characters long. After the refusal the log still
    // has no message file, so the open below fails as it did before.
    EXPECT_EQ(EventLogSetMessageFile(log_, tooLong.c_str()), 0);
    EXPECT_EQ(EventLogOpen(log_), 0);

    EventLog* other = nullptr;
    ASSERT_EQ(EventLogCreate(&other), 1);
    EventLogSetMessageFile(other, "/srv/elmsg.so");
    EXPECT_EQ(EventLogOpen(other), 0);
    EventLogDestroy(&other);
    // Looks at the parent key rather than the source's own: a refused open must not leave even the
    // upper part of the path behind.
    EXPECT_FALSE(platform::RegistryKey::Exists(platform::RegistryRoot::LocalMachine,
                                               "SYSTEM\\CurrentControlSet\\Services\\Eventlog"));
}

TEST_F(EventLogSourceTest, LongTextsAndNamesAreCut) {
    // 79 + 3 = 82 characters go in and the first 79 come back, so the "cut" ending must be gone
    // from the record.
    EventLogSetSource(log_, (std::string(79, 'S') + "cut").c_str());
    EventLogSetMessageFile(log_, "/srv/elmsg.so");
    ASSERT_EQ(EventLogOpen(log_), 1);
    const std::string text(1500, 'x');
    // Cutting a text is not a failure: 1500 characters are reported with result 1, and 1023 of
    // them are stored.
    EXPECT_EQ(EventLogReport(log_, EVENT_INFORMATION, "%s", text.c_str()), 1);
    auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].source, std::string(79, 'S'));
    EXPECT_EQ(records[0].text, std::string(1023, 'x'));
}

TEST_F(EventLogSourceTest, UnwritableRegistryLeavesTheLogClosed) {
    Prepare();
    // The damage has to be in place before EventLogOpen, which is the call that needs the
    // registry.
    ASSERT_TRUE(platform::WriteFileAtomic(platform::SystemPath("registry.txt"), "damaged\n"));
    EXPECT_EQ(EventLogOpen(log_), 0);
    const std::string log = Log();
    EXPECT_NE(log.find("Created failed [" + std::string(kKeyPath) + "\\]:5\n"), std::string::npos);
    EXPECT_NE(log.find("Unable to create registry path [" + std::string(kKeyPath) + "\\]\n"),
              std::string::npos);
    EXPECT_EQ(EventLogReport(log_, EVENT_INFORMATION, "nothing"), 0);
}

}  // namespace
