// The rule list: its group order, the rule lines of the configuration file,
// and the evaluation of one response (groups, longest match, deny veto).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "basalt.h"
#include "decide/rules.h"

namespace {

// Holds the arguments of one AddRule call as table data. The tables put the action before the
// special text while AddRule takes them the other way round, so AddAll swaps them. A null special
// stands for an empty text.
struct RuleLine {
    uint32_t type;
    const char* pattern;
    uint32_t action;
    const char* special;
};

class RulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        MemStats stats;
        MemGetStats(&stats);
        // A limit of 0 is taken to mean that the memory layer has not been set up yet. The check
        // keeps a later test in the same process from initialising it again.
        if (stats.limit == 0) MemInit(MEM_NO_LIMIT, 0);
        // The rule list is shared by the whole process, so a test must not start with rules that
        // an earlier one added.
        ClearRules();
    }
    void TearDown() override { ClearRules(); }

    static void AddAll(const std::vector<RuleLine>& lines) {
        for (const RuleLine& line : lines) {
            AddRule(line.type, line.pattern, line.special ? line.special : "", line.action);
        }
    }

    // Walks the next links and returns the pattern texts in list order. The texts are copied into
    // strings, so they stay usable after ClearRules has freed the rules.
    static std::vector<std::string> Patterns() {
        std::vector<std::string> patterns;
        for (const Rule* rule = FirstRule(); rule != nullptr; rule = rule->next) {
            patterns.push_back(rule->pattern);
        }
        return patterns;
    }
};

constexpr uint32_t A = RULE_ACTION_ALLOW;
constexpr uint32_t D = RULE_ACTION_DENY;

// A new rule goes directly behind the first rule of its type, and a type not seen before opens a
// group at the end. In the first case A1 leads, A2 lands behind it, and A3 again lands right
// behind A1, which gives A1, A3, A2. E1 and E2 follow because their type appeared second.
TEST_F(RulesTest, RulesStandInGroupsByFirstAppearanceFirstRuleFirstThenNewestFirst) {
    struct Case {
        const char* name;
        std::vector<RuleLine> lines;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {"TwoTypesInterleaved",
         {{RULE_TYPE_MIME, "A1", A, nullptr},
          {RULE_TYPE_EXTENSION, "E1", A, nullptr},
          {RULE_TYPE_MIME, "A2", A, nullptr},
          {RULE_TYPE_MIME, "A3", A, nullptr},
          {RULE_TYPE_EXTENSION, "E2", A, nullptr}},
         {"A1", "A3", "A2", "E1", "E2"}},
        {"MimeAndExtensionLines",
         {{RULE_TYPE_MIME, "text/*", A, nullptr},
          {RULE_TYPE_EXTENSION, "js", A, nullptr},
          {RULE_TYPE_MIME, "image/*", D, nullptr},
          {RULE_TYPE_EXTENSION, "css", D, nullptr}},
         {"text/*", "image/*", "js", "css"}},
        {"NewTypeGoesLast",
         {{RULE_TYPE_URL, "u", A, nullptr},
          {RULE_TYPE_PATH, "p", A, nullptr},
          {RULE_TYPE_MIME, "m", A, nullptr}},
         {"u", "p", "m"}},
        {"Empty", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once per test and not once per table entry, so the loop has to empty the list
        // itself.
        ClearRules();
        AddAll(c.lines);
        EXPECT_EQ(Patterns(), c.order);
    }
}

TEST_F(RulesTest, AddRuleKeepsTypeActionLengthWildcardAndDanglingFlag) {
    AddRule(RULE_TYPE_FILENAME, "index.htm", "dangling_header", D);
    const Rule* rule = FirstRule();
    // This must be an ASSERT, since the checks below would otherwise read through a null pointer.
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->type, RULE_TYPE_FILENAME);
    EXPECT_EQ(rule->action, D);
    EXPECT_EQ(rule->patternLength, 9);
    EXPECT_EQ(rule->wildcard, 0u);
    EXPECT_EQ(rule->specialFlags, DANGLING_HEADER);
    EXPECT_EQ(rule->next, nullptr);

    struct Case {
        const char* name;
        const char* special;
        uint32_t flags;
    };
    // DANGLING_HEADER is recognised in any case and as one word of a comma-separated list. Other
    // words and an empty text give no flag, and the rule is added all the same.
    for (const Case& c : {Case{"InAList", "GZIP_OFF,Dangling_Header", DANGLING_HEADER},
                          Case{"OtherWordsOnly", "SOMETHING_ELSE", 0}, Case{"Empty", "", 0}}) {
        SCOPED_TRACE(c.name);
        ClearRules();
        AddRule(RULE_TYPE_MIME, "text/*", c.special, A);
        EXPECT_EQ(FirstRule()->specialFlags, c.flags);
    }
}

// The star sits at index 330, behind the cut at 319, so the stored pattern holds no star and
// wildcard is still 1. The star test therefore has to look at the full text and not at the
// shortened copy.
TEST_F(RulesTest, LongPatternIsCutTo319AndTheStarTestSeesTheWholeText) {
    std::string pattern(350, 'p');
    pattern[330] = '*';
    AddRule(RULE_TYPE_URL, pattern.c_str(), "", A);
    EXPECT_EQ(FirstRule()->patternLength, 319);
    EXPECT_EQ(std::string(FirstRule()->pattern), pattern.substr(0, 319));
    EXPECT_EQ(FirstRule()->wildcard, 1u);
}

TEST_F(RulesTest, ConfigRuleKeywordsGiveTypeActionAndPreparedPattern) {
    struct Case {
        const char* name;
        const char* keyword;
        const char* value;
        // The expected return value of AddConfigRule. With 0 the type, action and pattern of the
        // entry are mere fillers.
        int added;
        uint32_t type;
        uint32_t action;
        const char* pattern;
    };
    const Case cases[] = {
        {"ExtensionLosesOneDot", "AllowExtension", ".htm", 1, RULE_TYPE_EXTENSION, A, "htm"},
        {"OnlyOneDotGoes", "DenyExtension", "..gz", 1, RULE_TYPE_EXTENSION, D, ".gz"},
        {"UrlLosesScheme", "DenyURL", "http://www.example.com/private/", 1, RULE_TYPE_URL, D,
         "www.example.com/private/"},
        {"UrlCutAtFirstSchemeMark", "AllowURL", "a://b://c", 1, RULE_TYPE_URL, A, "b://c"},
        {"UrlWithoutScheme", "AllowURL", "www.example.com/", 1, RULE_TYPE_URL, A,
         "www.example.com/"},
        {"MimeUnchanged", "allowmime", ".text/*", 1, RULE_TYPE_MIME, A, ".text/*"},
        {"FilenameUnchanged", "DENYFILENAME", ".htaccess", 1, RULE_TYPE_FILENAME, D, ".htaccess"},
        {"PathUnchanged", "AllowPath", "http://x/", 1, RULE_TYPE_PATH, A, "http://x/"},
        {"BlankInsideKeywordIsNoRule", "Allow MIME", "text/*", 0, 0, 0, nullptr},
        {"DenyAllIsNoRule", "DenyAll", "x", 0, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearRules();
        EXPECT_EQ(AddConfigRule(c.keyword, c.value, "DANGLING_HEADER"), c.added);
        const Rule* rule = FirstRule();
        // A refused keyword must leave the list empty. The loop goes on here because there is no
        // rule to compare and the expected pattern is null.
        if (!c.added) {
            EXPECT_EQ(rule, nullptr);
            continue;
        }
        ASSERT_NE(rule, nullptr);
        EXPECT_EQ(rule->type, c.type);
        EXPECT_EQ(rule->action, c.action);
        EXPECT_STREQ(rule->pattern, c.pattern);
        EXPECT_EQ(rule->specialFlags, DANGLING_HEADER);
    }
}

// One response judged by one list.
struct EvaluationCase {
    const char* name;
    std::vector<RuleLine> rules;
    const char* contentType;
    const char* url;  // split as the response handler does: path, file name, extension
    // The expected result of EvaluateRules: 1 if the response is to be compressed, 0 if not.
    int encode;
    // The special flags the evaluation is expected to hand back. A deny does not clear them.
    uint32_t flags;
};

// Builds the targets of one response. For "/img/logo.gif?v=2" the path is "/img/", the file name
// "logo.gif" and the extension "gif", while the full URL keeps the query. The result holds bare
// pointers into the caller's strings, so these must outlive it and stay unchanged while it is
// used.
RuleTargets Split(const std::string& url, const std::string& contentType, std::string* path,
                  std::string* fileName, std::string* extension, std::string* fullUrl) {
    // Without a question mark find returns npos, and substr then takes the whole URL.
    const std::string noQuery = url.substr(0, url.find('?'));
    const size_t slash = noQuery.rfind('/');
    *path = slash == std::string::npos ? noQuery : noQuery.substr(0, slash + 1);
    *fileName = slash == std::string::npos ? "" : noQuery.substr(slash + 1);
    // The last dot counts, so "b.c.php" gives "php". A name without a dot, such as "readme", gives
    // an empty extension.
    const size_t dot = fileName->rfind('.');
    *extension = dot == std::string::npos ? "" : fileName->substr(dot + 1);
    *fullUrl = "www.example.com" + url;
    // The caller passes a C string, so contentType is a temporary that is gone before the targets
    // are used. The static copy keeps the text alive, but the next call overwrites it, so one
    // result must be used up before another is built.
    static std::string type;
    type = contentType;
    return RuleTargets{type.c_str(), extension->c_str(), fileName->c_str(), path->c_str(),
                       fullUrl->c_str()};
}

// Within a group the longest matching pattern decides: for "html" the deny "html" beats the allow
// "htm", which matches as a prefix. A group that decides on deny overrules an allow from another
// group, and a group without a match has no say. At least one allow is needed, so an empty list
// gives 0. A star counts as a wildcard at the ends of a pattern and is an ordinary character in
// the middle.
TEST_F(RulesTest, GroupsLongestMatchAndDenyVetoDecide) {
    const RuleLine textAll = {RULE_TYPE_MIME, "text/*", A, nullptr};
    const EvaluationCase cases[] = {
        {"DefaultRuleTakesHtml", {textAll}, "text/html", "/index.html", 1, 0},
        {"DefaultRuleLeavesImages", {textAll}, "image/gif", "/a.gif", 0, 0},
        {"EmptyListCompressesNothing", {}, "text/html", "/index.html", 0, 0},
        {"LongerDenyBeatsShorterAllow",
         {{RULE_TYPE_EXTENSION, "htm", A, nullptr}, {RULE_TYPE_EXTENSION, "html", D, nullptr}},
         "text/html",
         "/page.html",
         0,
         0},
        {"ShorterAllowAloneMatches",
         {{RULE_TYPE_EXTENSION, "htm", A, nullptr}, {RULE_TYPE_EXTENSION, "html", D, nullptr}},
         "text/html",
         "/page.htm",
         1,
         0},
        {"LongerAllowBeatsShorterDeny",
         {{RULE_TYPE_PATH, "/", D, nullptr}, {RULE_TYPE_PATH, "/docs/", A, nullptr}},
         "text/html",
         "/docs/a.html",
         1,
         0},
        {"DenyInOneGroupVetoesAllowInAnother",
         {{RULE_TYPE_MIME, "image", D, nullptr}, {RULE_TYPE_EXTENSION, "png", A, nullptr}},
         "image/png",
         "/a.png",
         0,
         0},
        {"GroupWithoutMatchDoesNotVeto",
         {textAll, {RULE_TYPE_EXTENSION, "gif", D, nullptr}},
         "text/html",
         "/a.html",
         1,
         0},
        // Equal lengths in one group: the later rule of the list wins.
        {"TieGoesToLaterDeny",
         {{RULE_TYPE_EXTENSION, "htm", A, nullptr}, {RULE_TYPE_EXTENSION, "HTM", D, nullptr}},
         "text/html",
         "/a.htm",
         0,
         0},
        {"TieGoesToLaterAllow",
         {{RULE_TYPE_EXTENSION, "HTM", D, nullptr}, {RULE_TYPE_EXTENSION, "htm", A, nullptr}},
         "text/html",
         "/a.htm",
         1,
         0},
        {"MimePrefixTakesCharset",
         {{RULE_TYPE_MIME, "TEXT/HTML", A, nullptr}},
         "text/html; charset=utf-8",
         "/",
         1,
         0},
        {"StarAtStartMatchesEnding",
         {{RULE_TYPE_FILENAME, "*.GIF", A, nullptr}},
         "image/gif",
         "/img/logo.gif?v=2",
         1,
         0},
        {"StarAtBothEndsMatchesInside",
         {{RULE_TYPE_URL, "*example*", A, nullptr}},
         "x/y",
         "/",
         1,
         0},
        {"LoneStarMatchesAnyNonEmptyTarget",
         {{RULE_TYPE_EXTENSION, "*", A, nullptr}},
         "x/y",
         "/a.b",
         1,
         0},
        {"MiddleStarIsAnOrdinaryCharacter",
         {{RULE_TYPE_FILENAME, "a*c", A, nullptr}},
         "x/y",
         "/abc",
         0,
         0},
        {"MiddleStarMatchesItself", {{RULE_TYPE_FILENAME, "a*c", A, nullptr}}, "x/y", "/a*c", 1, 0},
        {"EmptyTargetNeverMatches",
         {{RULE_TYPE_EXTENSION, "", A, nullptr}},
         "text/html",
         "/readme",
         0,
         0},
        {"EmptyPatternMatchesAnyExtension",
         {{RULE_TYPE_EXTENSION, "", A, nullptr}},
         "text/html",
         "/readme.txt",
         1,
         0},
        {"QueryIsNotPartOfTheFileName",
         {{RULE_TYPE_EXTENSION, "php", A, nullptr}},
         "text/html",
         "/a/b.c.php?x=1.gif",
         1,
         0},
        {"UrlRuleSeesServerName",
         {textAll, {RULE_TYPE_URL, "www.example.com/private/", D, nullptr}},
         "text/html",
         "/private/a.html",
         0,
         0},
        {"MatchingRulesGiveTheirFlags",
         {{RULE_TYPE_MIME, "text/", A, "DANGLING_HEADER"},
          {RULE_TYPE_EXTENSION, "cfm", A, nullptr}},
         "text/html",
         "/a.cfm",
         1,
         DANGLING_HEADER},
        {"FlagsOfAMatchAreKeptWhenDenied",
         {{RULE_TYPE_MIME, "text/", D, "DANGLING_HEADER"}},
         "text/html",
         "/a.cfm",
         0,
         DANGLING_HEADER},
        {"UnknownTypeTestsAnEmptyText", {{9, "x", A, nullptr}}, "x", "/x", 0, 0},
    };
    for (const EvaluationCase& c : cases) {
        SCOPED_TRACE(c.name);
        ClearRules();
        AddAll(c.rules);
        // Declared outside the call because targets points into these strings until the evaluation
        // is done.
        std::string path, fileName, extension, fullUrl;
        const RuleTargets targets =
            Split(c.url, c.contentType, &path, &fileName, &extension, &fullUrl);
        uint32_t flags = 0;
        // The context is all zeros, so the evaluation has to manage without any server callback.
        HTTP_FILTER_CONTEXT pfc{};
        EXPECT_EQ(EvaluateRules(&pfc, &targets, &flags), c.encode);
        EXPECT_EQ(flags, c.flags);
    }
}

TEST_F(RulesTest, ClearRulesEmptiesTheListAndFreesEveryRule) {
    MemStats before;
    // Taken while the list is still empty, so the count of live blocks can be compared with the
    // one after ClearRules.
    MemGetStats(&before);
    AddAll({{RULE_TYPE_MIME, "a", A, nullptr}, {RULE_TYPE_PATH, "b", D, nullptr}});
    EXPECT_EQ(ClearRules(), 1);
    EXPECT_EQ(FirstRule(), nullptr);
    MemStats after;
    MemGetStats(&after);
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
}

// The keyword list others take the rule keywords from is the one AddConfigRule reads.
TEST_F(RulesTest, EveryListedKeywordMakesItsRule) {
    int count = 0;
    const RuleKeyword* keywords = RuleKeywords(&count);
    // The count is fixed on purpose: a keyword added to or removed from the list must be matched
    // here. Ten equals an allow and a deny keyword for each of the five types used above.
    ASSERT_EQ(count, 10);
    for (int i = 0; i < count; i++) {
        // Without this, FirstRule would keep returning the rule of an earlier keyword.
        ClearRules();
        EXPECT_EQ(AddConfigRule(keywords[i].keyword, "x", ""), 1) << keywords[i].keyword;
        ASSERT_NE(FirstRule(), nullptr);
        EXPECT_EQ(FirstRule()->type, keywords[i].type) << keywords[i].keyword;
        EXPECT_EQ(FirstRule()->action, keywords[i].action) << keywords[i].keyword;
    }
}

}  // namespace
