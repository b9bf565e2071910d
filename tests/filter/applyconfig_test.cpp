// The settings handler as the configuration service calls it: the rule list replaced from the
// file, the activity-log keywords, the reload line, and files that are no configuration at all.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "../../platform/eventlog.h"
#include "filter_fixture.h"
#include "log.h"
#include "settings/applyconfig.h"

namespace {

using namespace filter_test;

// Each test feeds configuration text through Apply and then looks at the outcome in the rule list,
// the global Settings, the logs or a response run through TestHost. Rules and Settings are shared
// state that a later Apply replaces, so the order of the Apply calls within a test matters.
class ApplyConfigTest : public FilterTest {
protected:
    void SetUp() override {
        FilterTest::SetUp();
        // mkdtemp writes the generated name over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char directory[] = "/tmp/tarvex-apply-XXXXXX";
        logs_ = std::string(mkdtemp(directory)) + "/";
    }
    // Runs also when a test never called Apply, hence the null check. The log directory is removed
    // last, after the base fixture has finished.
    void TearDown() override {
        if (file_ != nullptr) DataFileDestroy(&file_);
        FilterTest::TearDown();
        std::filesystem::remove_all(logs_);
    }
    // Parses bytes as the configuration service does and applies them as a reload; the activity
    // log goes to the test's directory.
    int Apply(const std::string& bytes) {
        // The directory line comes first in every text, so even an empty bytes reaches the parser
        // as one setting.
        const std::string text = "LogDirectory: " + logs_ + "\n" + bytes;
        // Only the previous file is freed here; the one applied now stays alive in file_ until the
        // next Apply or TearDown.
        if (file_ != nullptr) DataFileDestroy(&file_);
        DataFileCreate(&file_);
        DataFileSetMultiple(file_, 1);
        DataFileSetOrder(file_, 2);
        char* buffer = nullptr;
        // The buffer has one byte more than the text, but the parser is given the length without
        // it. Passing the length also lets zero bytes inside the text through.
        DataFileAllocBuffer(file_, &buffer, static_cast<int32_t>(text.size()) + 1);
        text.copy(buffer, text.size());
        DataFileParse(file_, buffer, static_cast<int>(text.size()));
        return ApplyFilterConfig(file_, 0);
    }
    static int RuleCount() {
        // The lock is held for the whole walk, so that the list cannot be replaced under the loop
        // by code that takes the same lock.
        MutexLock(RulesLock, -1, __FILE__, __LINE__);
        int count = 0;
        for (const Rule* rule = FirstRule(); rule != nullptr; rule = rule->next) count++;
        MutexUnlock(RulesLock);
        return count;
    }
    // The activity-log text of every file in the test's directory.
    std::string ActivityText() const {
        std::string text;
        // The iterator promises no order, so with several files only counts and searches in the
        // joined text are meaningful.
        for (const auto& entry : std::filesystem::directory_iterator(logs_)) {
            std::ifstream in(entry.path());
            std::ostringstream content;
            content << in.rdbuf();
            text += content.str();
        }
        return text;
    }
    // Counts line ends, so a last line without one is not included.
    int CountLines() const {
        const std::string text = ActivityText();
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }
    // Checks the limits that must hold whatever the file said; name tells which case failed. Exact
    // values are left to the tests.
    static void ExpectSettingsInRange(const char* name) {
        EXPECT_GE(Settings.MinFileSize.load(), 0) << name;
        EXPECT_GE(Settings.MaxFileSize.load(), 0) << name;
        EXPECT_TRUE(Settings.BannerMode.load() >= 0 && Settings.BannerMode.load() <= 2) << name;
        EXPECT_TRUE(Settings.CompressorLevel.load() >= 1 && Settings.CompressorLevel.load() <= 9)
            << name;
        EXPECT_TRUE(Settings.CompressorMemory.load() >= 1 && Settings.CompressorMemory.load() <= 9)
            << name;
        EXPECT_TRUE(Settings.CompressorWindow.load() >= 9 && Settings.CompressorWindow.load() <= 15)
            << name;
        EXPECT_TRUE(Settings.CompressorStrategy.load() >= 0 &&
                    Settings.CompressorStrategy.load() <= 2)
            << name;
        for (int32_t flag : {Settings.CompressorEnabled.load(), Settings.SupportHTTP10.load(),
                             Settings.SupportStreamed.load(), Settings.SupportChunked.load(),
                             Settings.SupportProxies.load(), Settings.DynamicStatistics.load(),
                             Settings.HeaderControl.load()}) {
            EXPECT_TRUE(flag == 0 || flag == 1) << name;
        }
    }

    std::string logs_;
    DataFile* file_ = nullptr;
};

TEST_F(ApplyConfigTest, FileRulesReplaceTheBuiltInRule) {
    TestHost host;
    std::string page = HtmlPage(3000);
    // Two rule lines must give exactly two rules; a third would mean that the built-in rule
    // survived.
    EXPECT_EQ(Apply("AllowExtension: .html\nDenyMIME: text/plain\n"), 1);
    EXPECT_EQ(RuleCount(), 2);
    EXPECT_EQ(host.Run(Request(), Page(page)).Get("Content-Encoding"), "gzip");

    // Settings but no rule line: no response is compressed.
    EXPECT_EQ(Apply("CompressorLevel: 3\n"), 1);
    EXPECT_EQ(RuleCount(), 0);
    EXPECT_FALSE(host.Run(Request(), Page(page)).Has("Content-Encoding"));
}

// The log file is kept between reloads, so the counts add up: 1 line after the first, still 1
// after the one without LogEnabled, 2 after the third.
TEST_F(ApplyConfigTest, LogKeywordsAndTheReloadLine) {
    Apply("LogEnabled: 1\nAllowMIME: text/*\n");
    EXPECT_EQ(CountLines(), 1) << ActivityText();
    EXPECT_NE(ActivityText().find(" New configuration applied\n"), std::string::npos);

    // Removing LogEnabled switches the log off at the next reload: no line of it.
    Apply("AllowMIME: text/*\n");
    EXPECT_EQ(CountLines(), 1);

    Apply("LogEnabled: 1\nAllowMIME: text/*\n");
    EXPECT_EQ(CountLines(), 2);
}

// A configuration that leaves no rule allowing compression (a file overwritten with something
// else, an editor's half-written save, only Deny lines) is applied as it is, but says why nothing
// is compressed: one warning in the activity log and one in the event log.
TEST_F(ApplyConfigTest, NoRuleThatAllowsCompressionIsWarnedAbout) {
    const std::string warning = "holds no rule that allows compression";
    // Counts matching records in the whole event log. Records from earlier cases stay in it, so
    // the loop compares the count before and after each Apply.
    auto warnings = [&warning] {
        std::vector<platform::EventRecord> records;
        EXPECT_TRUE(platform::ReadEventLog(&records));
        return std::count_if(records.begin(), records.end(), [&](const auto& record) {
            return record.type == "Warning" && record.text.find(warning) != std::string::npos;
        });
    };
    const struct {
        const char* name;
        std::string text;
        // Serves twice: as the number of new event-log warnings, and, when 0, as the sign that the
        // page must be compressed.
        int warned;
    } cases[] = {
        {"no rule at all", "LogEnabled: 1\nCompressorLevel: 3\n", 1},
        {"binary junk", "LogEnabled: 1\n\x89PNG\r\n\x1a\n\x01\x02\x03", 1},
        {"only denying rules", "LogEnabled: 1\nDenyMIME: text/*\nDenyURL: *\n", 1},
        {"one rule allows", "LogEnabled: 1\nDenyMIME: image/*\nAllowMIME: text/html\n", 0},
    };
    TestHost host;
    for (const auto& c : cases) {
        const auto eventsBefore = warnings();
        // The old length marks where this case's text starts, so a warning logged for an earlier
        // case cannot satisfy the check.
        const size_t logBefore = ActivityText().size();
        Apply(c.text);
        const std::string added = ActivityText().substr(logBefore);
        EXPECT_EQ(added.find(" Warning: The configuration applied " + warning) != std::string::npos,
                  c.warned == 1)
            << c.name << ": " << added;
        // The difference must match exactly, so a warning written twice for one reload fails as
        // well.
        EXPECT_EQ(warnings() - eventsBefore, c.warned) << c.name;
        EXPECT_EQ(host.Run(Request(), Page(HtmlPage(3000))).Has("Content-Encoding"), c.warned == 0)
            << c.name;
    }
}

TEST_F(ApplyConfigTest, FilesThatAreNoConfigurationChangeNothingHarmful) {
    std::string manyRules;
    for (int i = 0; i < 10000; i++)
        manyRules += "AllowURL: www.example.com/" + std::to_string(i) + "\n";
    // The fixed seed gives the same junk in every run, so a failure can be repeated.
    std::mt19937 random(20041214);
    std::string junk(64 * 1024, '\0');
    for (char& c : junk) c = static_cast<char>(random());

    const struct {
        const char* name;
        std::string text;
        // Expected length of the rule list; -1 leaves it unchecked, because random bytes could
        // happen to form a rule line.
        int rules;
    } cases[] = {
        {"unknown keywords", "Colour: blue\nCompressorLevelMax: 3\nAllowNothing: x\nDenyAll\n", 0},
        {"not numbers", "CompressorLevel: fast\nMinFileSize: lots\nBannerMode: two\n", 0},
        {"out of range",
         "CompressorLevel: 12\nCompressorWindow: 8\nCompressorStrategy: 3\nBannerMode: 7\n"
         "MaxFileSize: -5\nMinFileSize: " +
             std::string(100, '9') + "\nCompressorMemory: 0x7fffffffff\n",
         0},
        {"10,000 rule lines", manyRules, 10000},
        {"binary junk", junk, -1},
        {"empty file", "", 0},
    };
    for (const auto& c : cases) {
        // Applying reports success for every case, junk and the empty file included: bad values
        // are replaced, not refused.
        EXPECT_EQ(Apply(c.text), 1) << c.name;
        if (c.rules >= 0) {
            EXPECT_EQ(RuleCount(), c.rules) << c.name;
        }
        ExpectSettingsInRange(c.name);
    }
    // The clamped values of the "out of range" file.
    Apply(cases[2].text);
    // Most values move to the nearest limit: level 12 becomes 9, window 8 becomes 9, banner mode 7
    // becomes 2 and size -5 becomes 0. Strategy 3 is the exception and falls back to 0, not to the
    // upper limit 2.
    EXPECT_EQ(Settings.CompressorLevel.load(), 9);
    EXPECT_EQ(Settings.CompressorWindow.load(), 9);
    EXPECT_EQ(Settings.CompressorStrategy.load(), 0);
    EXPECT_EQ(Settings.BannerMode.load(), 2);
    EXPECT_EQ(Settings.MaxFileSize.load(), 0);

    // The filter still serves after all of it.
    Apply("AllowMIME: text/*\n");
    TestHost host;
    std::string page = HtmlPage(3000);
    Exchange exchange = host.Run(Request(), Page(page));
    EXPECT_EQ(exchange.Get("Content-Encoding"), "gzip");
    // The header alone would not show a damaged body, so the decoded bytes are compared with the
    // page.
    EXPECT_TRUE(SameBytes(Decoded(exchange), page));
}

}  // namespace
