// The filter settings: the defaults, and a parsed configuration file applied
// to settings and rules (ranges, first occurrence, special processing).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "basalt.h"
#include "datafile.h"
#include "decide/rules.h"
#include "settings/settings.h"

namespace {

using Field = std::atomic<int32_t> FilterSettings::*;

// One setting with the value it has after a reset. The keyword serves as the failure message, and
// the member pointer lets one loop reach every field in the table.
struct Default {
    const char* keyword;
    Field field;
    int32_t value;
};

// The numeric settings, whose fields share one atomic type. DynamicStatisticsFilename is a
// character array and does not fit the table, so the tests check it separately.
const Default kDefaults[] = {
    {"CompressorEnabled", &FilterSettings::CompressorEnabled, 1},
    {"MinFileSize", &FilterSettings::MinFileSize, 256},
    {"MaxFileSize", &FilterSettings::MaxFileSize, 5242880},
    {"SupportHTTP1.0", &FilterSettings::SupportHTTP10, 0},
    {"SupportStreamed", &FilterSettings::SupportStreamed, 1},
    {"SupportChunked", &FilterSettings::SupportChunked, 1},
    {"SupportProxies", &FilterSettings::SupportProxies, 0},
    {"BannerMode", &FilterSettings::BannerMode, 1},
    {"DynamicStatistics", &FilterSettings::DynamicStatistics, 0},
    {"HeaderControl", &FilterSettings::HeaderControl, 0},
    {"CompressorLevel", &FilterSettings::CompressorLevel, 8},
    {"CompressorMemory", &FilterSettings::CompressorMemory, 8},
    {"CompressorWindow", &FilterSettings::CompressorWindow, 15},
    {"CompressorStrategy", &FilterSettings::CompressorStrategy, 0},
    {"BrotliQuality", &FilterSettings::BrotliQuality, 5},
    {"ZstdLevel", &FilterSettings::ZstdLevel, 5},
    {"CacheSize", &FilterSettings::CacheSize, 67108864},
};

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        MemStats stats;
        MemGetStats(&stats);
        // Set up once per process, as the memory layer outlives the single test.
        if (stats.limit == 0) MemInit(MEM_NO_LIMIT, 0);
        ClearRules();
    }
    // Settings and rules are global, so both are put back for the next test. The file can still be
    // null here, because a test need not call Apply.
    void TearDown() override {
        if (file_ != nullptr) DataFileDestroy(&file_);
        ClearRules();
        ResetFilterSettings();
    }

    // Parses text as a configuration file and applies it.
    void Apply(const std::string& text) {
        // A test may call Apply many times. The old file has to go first, or its handle would be
        // overwritten and lost.
        if (file_ != nullptr) DataFileDestroy(&file_);
        DataFileCreate(&file_);
        DataFileSetMultiple(file_, 1);
        DataFileSetOrder(file_, 2);
        char* buffer = nullptr;
        // The buffer has room for one byte more than the text. The copy leaves that byte alone,
        // and the parser is given the length without it.
        DataFileAllocBuffer(file_, &buffer, static_cast<int32_t>(text.size() + 1));
        std::memcpy(buffer, text.data(), text.size());
        DataFileParse(file_, buffer, static_cast<int>(text.size()));
        // An EXPECT lets the test go on after a failure, so the checks in the caller still run and
        // show which values are off.
        EXPECT_EQ(ReadFilterConfig(file_), 1);
    }

    // The parts of a Rule that a configuration line determines, held by value. The pattern is a
    // string so that the defaulted comparison compares texts and not pointers.
    struct RuleSeen {
        uint32_t type;
        std::string pattern;
        uint32_t action;
        uint32_t flags;
        bool operator==(const RuleSeen&) const = default;
    };
    // Copies the list in its own order, which is the group order and not the order of the lines in
    // the file.
    static std::vector<RuleSeen> Rules() {
        std::vector<RuleSeen> rules;
        for (const Rule* rule = FirstRule(); rule != nullptr; rule = rule->next) {
            rules.push_back({rule->type, rule->pattern, rule->action, rule->specialFlags});
        }
        return rules;
    }

    // Stays alive after Apply, so that a test can call ReadFilterConfig on the same parsed file
    // again.
    DataFile* file_ = nullptr;
};

TEST_F(SettingsTest, ResetGivesEveryDefault) {
    // No default is -77, so a field that the reset forgets keeps this value and fails below.
    for (const Default& d : kDefaults) (Settings.*d.field) = -77;
    // A name has to be there first, or the check for an empty one would prove nothing.
    std::strcpy(Settings.DynamicStatisticsFilename, "stats.htm");
    ResetFilterSettings();
    for (const Default& d : kDefaults) {
        EXPECT_EQ((Settings.*d.field).load(), d.value) << d.keyword;
    }
    EXPECT_STREQ(Settings.DynamicStatisticsFilename, "");
}

TEST_F(SettingsTest, ValuesAreConvertedAndBroughtIntoRange) {
    struct Case {
        const char* name;
        const char* line;
        Field field;
        int32_t expected;
    };
    // Most numbers outside their range go to the nearest limit: level 12 gives 9 and window 8
    // gives 9. The strategy falls back to 0 instead, so 3 gives 0 and not 2. Conversion comes
    // before the range check: 4294967301 is 2 to the power of 32 plus 5, its low 32 bits are 5,
    // and 5 is a valid level. A switch with an unknown word such as "maybe" keeps its default.
    const Case cases[] = {
        {"LevelZeroGivesOne", "CompressorLevel:0", &FilterSettings::CompressorLevel, 1},
        {"LevelTwelveGivesNine", "CompressorLevel:12", &FilterSettings::CompressorLevel, 9},
        {"LevelInRange", "CompressorLevel:3", &FilterSettings::CompressorLevel, 3},
        {"MemoryNegativeGivesOne", "CompressorMemory:-4", &FilterSettings::CompressorMemory, 1},
        {"WindowEightGivesNine", "CompressorWindow:8", &FilterSettings::CompressorWindow, 9},
        {"WindowTwentyGivesFifteen", "CompressorWindow:20", &FilterSettings::CompressorWindow, 15},
        {"StrategyThreeGivesZero", "CompressorStrategy:3", &FilterSettings::CompressorStrategy, 0},
        {"StrategyTwoStays", "CompressorStrategy:2", &FilterSettings::CompressorStrategy, 2},
        {"StrategyNegativeGivesZero", "CompressorStrategy:-1", &FilterSettings::CompressorStrategy,
         0},
        {"BrotliTwelveGivesEleven", "BrotliQuality:12", &FilterSettings::BrotliQuality, 11},
        {"BrotliZeroStays", "BrotliQuality:0", &FilterSettings::BrotliQuality, 0},
        {"ZstdZeroGivesOne", "ZstdLevel:0", &FilterSettings::ZstdLevel, 1},
        {"ZstdTwentyTwoGivesNineteen", "ZstdLevel:22", &FilterSettings::ZstdLevel, 19},
        {"BannerSevenGivesTwo", "BannerMode:7", &FilterSettings::BannerMode, 2},
        {"BannerNegativeGivesZero", "BannerMode:-3", &FilterSettings::BannerMode, 0},
        {"MaxSizeNegativeGivesZero", "MaxFileSize:-5", &FilterSettings::MaxFileSize, 0},
        {"MaxSizeHasNoUpperLimit", "MaxFileSize:2000000000", &FilterSettings::MaxFileSize,
         2000000000},
        {"MinSizeReadToFirstNonDigit", "MinFileSize:12abc", &FilterSettings::MinFileSize, 12},
        {"MinSizeHexadecimal", "MinFileSize:0x100", &FilterSettings::MinFileSize, 256},
        {"CacheSizeZeroTurnsTheCacheOff", "CacheSize:0", &FilterSettings::CacheSize, 0},
        {"CacheSizeNegativeGivesZero", "CacheSize:-1", &FilterSettings::CacheSize, 0},
        {"MinSizeWithoutDigitsGivesZero", "MinFileSize:none", &FilterSettings::MinFileSize, 0},
        {"NumberTakenAs32Bits", "CompressorLevel:4294967301", &FilterSettings::CompressorLevel, 5},
        {"OverlongDigitsCountAsZero",
         "MinFileSize:123456789012345678901234567890123456789012345678901234567890123456789012",
         &FilterSettings::MinFileSize, 0},
        {"MaybeKeepsEnabledDefault", "CompressorEnabled:maybe", &FilterSettings::CompressorEnabled,
         1},
        {"OffSwitchesChunkedOff", "SupportChunked:off", &FilterSettings::SupportChunked, 0},
        {"YesSwitchesHeaderControlOn", "HeaderControl:Yes", &FilterSettings::HeaderControl, 1},
        {"QuotedTrue", "SupportProxies:\"TRUE\"", &FilterSettings::SupportProxies, 1},
        {"KeywordWithDotAndBlanks", "Support HTTP1.0 : on", &FilterSettings::SupportHTTP10, 1},
        {"KeywordInAnyCase", "dynamicstatistics:1", &FilterSettings::DynamicStatistics, 1},
        {"KeywordInsideSection", "[General]\nSupportStreamed:0", &FilterSettings::SupportStreamed,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // These lines end in CR LF while the other tests use a bare LF, so both line ends are
        // covered. The CR must not become part of the value.
        Apply(std::string(c.line) + "\r\n");
        EXPECT_EQ((Settings.*c.field).load(), c.expected);
    }
}

TEST_F(SettingsTest, FirstOccurrenceCountsAndEachReadingStartsFromDefaults) {
    // MinFileSize appears twice, and the earlier 100 must win over the later 900.
    Apply("MinFileSize:100\nCompressorLevel:2\nMinFileSize:900\nDynamicStatisticsFilename:s.htm\n");
    EXPECT_EQ(Settings.MinFileSize.load(), 100);
    EXPECT_EQ(Settings.CompressorLevel.load(), 2);
    EXPECT_STREQ(Settings.DynamicStatisticsFilename, "s.htm");
    // This file names none of the three settings above, so they must return to 256, 8 and an empty
    // name and not keep what the first file gave them.
    Apply("MaxFileSize:1000\n");
    EXPECT_EQ(Settings.MinFileSize.load(), 256);
    EXPECT_EQ(Settings.CompressorLevel.load(), 8);
    EXPECT_STREQ(Settings.DynamicStatisticsFilename, "");
}

// A request reads the settings without a lock while a reload runs: a field
// the file sets must never show its default in between.
TEST_F(SettingsTest, ReloadNeverShowsADefaultInBetween) {
    // Lines ahead of the settings make each keyword's lookup slow, so that a
    // reload which passed through the defaults would show them for long.
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "Padding" + std::to_string(i) + ":x\n";
    // Both values differ from their defaults, 256 and 8, so a default that shows through can be
    // told apart.
    text += "MinFileSize:0\nCompressorLevel:3\n";
    // The values must be in place before the reader starts, or it would count the state ahead of
    // the first reading.
    Apply(text);
    std::atomic<bool> stop{false};
    // Atomic because the reader thread writes it while the test thread owns it.
    std::atomic<int> defaultsSeen{0};
    std::thread reader([&] {
        while (!stop.load()) {
            // The two loads need not belong to the same moment. Each reload sets the same values
            // again, so neither field may ever differ, and any other value counts as a failure.
            if (Settings.CompressorLevel.load() != 3 || Settings.MinFileSize.load() != 0) {
                defaultsSeen.fetch_add(1);
            }
        }
    });
    // Reloads the file that is already parsed, so the reader runs against ReadFilterConfig alone.
    // An ASSERT would be wrong here: it would leave the function with the thread still joinable,
    // and the destructor of std::thread would end the program.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(ReadFilterConfig(file_), 1);
    // The reader loops until it sees this flag, so it has to be set before the join.
    stop.store(true);
    reader.join();
    EXPECT_EQ(defaultsSeen.load(), 0);
}

// A cut name would fill in the markers of another page: a name longer than 79 characters is
// refused (and reported), one of 79 is kept.
TEST_F(SettingsTest, StatisticsFileNameTooLongIsRefusedNotCut) {
    // 79 characters is the longest name accepted. The second file adds one more, and the setting
    // ends up empty: neither the first 79 characters nor the name from the file before may remain.
    const std::string longest(79, 'f');
    Apply("DynamicStatisticsFilename:" + longest + "\n");
    EXPECT_EQ(std::string(Settings.DynamicStatisticsFilename), longest);
    Apply("DynamicStatisticsFilename:" + longest + "f\n");
    EXPECT_STREQ(Settings.DynamicStatisticsFilename, "");
}

TEST_F(SettingsTest, RuleLinesBuildTheListWithPendingSpecialProcessing) {
    struct Case {
        const char* name;
        const char* text;
        // The expected list in group order, so a MIME rule from a later line can stand ahead of an
        // extension rule from an earlier one.
        std::vector<RuleSeen> rules;
    };
    // A SpecialProcessing line waits for the next rule and is used up by it, so text/html gets the
    // flag and text/plain does not. DenyAll adds no rule and still drops the waiting text, while a
    // keyword such as CompressorLevel leaves it waiting.
    const Case cases[] = {
        {"NoRuleLinesLeaveTheListEmpty", "CompressorLevel:5\n", {}},
        {"SpecialGoesToTheNextRuleOnly",
         "SpecialProcessing:DANGLING_HEADER\nAllowMIME:text/html\nAllowMIME:text/plain\n",
         {{RULE_TYPE_MIME, "text/html", RULE_ACTION_ALLOW, DANGLING_HEADER},
          {RULE_TYPE_MIME, "text/plain", RULE_ACTION_ALLOW, 0}}},
        {"AllowOrDenyKeywordDropsTheSpecial",
         "SpecialProcessing:DANGLING_HEADER\nDenyAll:x\nAllowMIME:text/html\n",
         {{RULE_TYPE_MIME, "text/html", RULE_ACTION_ALLOW, 0}}},
        {"OtherKeywordKeepsTheSpecial",
         "SpecialProcessing:dangling_header\nCompressorLevel:3\nAllowPath:/cf/\n",
         {{RULE_TYPE_PATH, "/cf/", RULE_ACTION_ALLOW, DANGLING_HEADER}}},
        {"GroupOrderAndPreparedValues",
         "[MIME]\nAllowMIME:text/*\n[Ext]\nAllowExtension:.js\nDenyMIME:image/*\n"
         "DenyExtension:css\nDenyURL:https://www.example.com/private/\n",
         {{RULE_TYPE_MIME, "text/*", RULE_ACTION_ALLOW, 0},
          {RULE_TYPE_MIME, "image/*", RULE_ACTION_DENY, 0},
          {RULE_TYPE_EXTENSION, "js", RULE_ACTION_ALLOW, 0},
          {RULE_TYPE_EXTENSION, "css", RULE_ACTION_DENY, 0},
          {RULE_TYPE_URL, "www.example.com/private/", RULE_ACTION_DENY, 0}}},
        {"RepeatedRulesAllCount",
         "AllowMIME:text/*\nAllowMIME:text/*\n",
         {{RULE_TYPE_MIME, "text/*", RULE_ACTION_ALLOW, 0},
          {RULE_TYPE_MIME, "text/*", RULE_ACTION_ALLOW, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearRules();
        // Applying a file must remove this rule even if the file has no rule lines, as the first
        // case shows. In the last case two equal entries remain and not three.
        AddRule(RULE_TYPE_MIME, "text/*", "", RULE_ACTION_ALLOW);  // the built-in rule
        Apply(c.text);
        EXPECT_EQ(Rules(), c.rules);
    }
}

}  // namespace
