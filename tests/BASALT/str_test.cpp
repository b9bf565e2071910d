/*
 * Pins down the behaviour of the string helpers: number parsing and formatting, wildcard and
 * case-blind comparison, hashing, bounded copying, list splitting and searching. Most tests walk a
 * table of named cases and pass the name to the assertion, so a failure tells which row broke.
 * Output variables are often filled with a marker first, which shows whether a call wrote them or
 * left them alone. The tests that expect a complaint about oversized input send debug lines to the
 * console and read them from captured standard error. The last test checks that null arguments end
 * the process, which it observes in child processes.
 */
#include "str.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Debug lines go to standard error while a test captures it.
class StrDebugTest : public ::testing::Test {
protected:
    void SetUp() override { DebugSetOutput("", DEBUG_CONSOLE); }
    // The debug output is a setting of the whole process, so it is switched off again; otherwise
    // later tests would keep writing to standard error.
    void TearDown() override { DebugSetOutput("", 0); }
};

struct AtoICase {
    const char* name;
    const char* text;
    int64_t expected;
};

TEST(StrAtoI, ConvertsTheLeadingNumberRun) {
    // 67 zeros and two digits make 69 characters, the longest run that is still converted. One
    // more is refused, as AtoIRefusesARunOfSeventyCharacters checks.
    const std::string digits69 = std::string(67, '0') + "42";
    // A sign belongs to the run of characters collected but ends the number when it is not in
    // front: "12-3" gives 12, and "-+5" gives 0 because no digit follows the first sign. Overflow
    // wraps modulo 2^64, so 18446744073709551617, which is 2^64 + 1, gives 1, and sixteen F digits
    // give -1.
    const AtoICase cases[] = {
        {"plain", "1234", 1234},
        {"negative", "-42", -42},
        {"explicit plus", "+7", 7},
        {"sign inside the run ends the number", "12-3", 12},
        {"two signs give no digits", "-+5", 0},
        {"hexadecimal", "0x1F", 31},
        {"hexadecimal upper prefix and digits", "0XfF", 255},
        {"hexadecimal prefix without digits", "0xZ", 0},
        {"leading blank is not skipped", " 5", 0},
        {"trailing letters end the number", "42abc", 42},
        {"no digits", "abc", 0},
        {"empty", "", 0},
        {"wraps at 64 bits", "18446744073709551617", 1},
        {"hexadecimal wraps to negative", "0xFFFFFFFFFFFFFFFF", -1},
        {"69-character run", digits69.c_str(), 42},
    };
    for (const AtoICase& c : cases) {
        EXPECT_EQ(StrAtoI(c.text), c.expected) << c.name;
    }
    // A null text counts as zero here, whereas StrLength ends the process on one.
    EXPECT_EQ(StrAtoI(nullptr), 0);
}

TEST_F(StrDebugTest, AtoIRefusesARunOfSeventyCharacters) {
    const std::string digits70 = std::string(68, '0') + "42";
    testing::internal::CaptureStderr();
    EXPECT_EQ(StrAtoI(digits70.c_str()), 0);
    // The limit applies to the digits after the prefix as well: 70 of them are refused, and the
    // message quotes the text with its "0x".
    const std::string hex70 = "0x" + std::string(70, 'F');
    EXPECT_EQ(StrAtoI(hex70.c_str()), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Input AtoI string too large (" + digits70 + ")\n"), std::string::npos);
    EXPECT_NE(err.find("Input AtoI string too large (" + hex70 + ")\n"), std::string::npos);
}

struct AtoFCase {
    const char* name;
    const char* text;
    double expected;
};

TEST(StrAtoF, ConvertsTheLeadingDecimalRun) {
    // The run ends at the first character that cannot continue a plain decimal number. An 'e' is
    // such a character, so "2e3" gives 2 and not 2000, and a second point ends "1.2.3" at 1.2.
    const AtoFCase cases[] = {
        {"plain", "1.5", 1.5},
        {"negative", "-2.25", -2.25},
        {"plus and bare fraction", "+.5", 0.5},
        {"unit after the number", "3.5kg", 3.5},
        {"second point ends the number", "1.2.3", 1.2},
        {"two signs", "-+1", 0.0},
        {"no digits", "x1", 0.0},
        {"exponent is not part of the run", "2e3", 2.0},
    };
    for (const AtoFCase& c : cases) {
        EXPECT_DOUBLE_EQ(StrAtoF(c.text), c.expected) << c.name;
    }
    EXPECT_EQ(StrAtoF(nullptr), 0.0);
}

TEST_F(StrDebugTest, AtoFRefusesARunOfSeventyCharacters) {
    // The point counts towards the length: "1." and 68 fives make 70 characters.
    const std::string run70 = "1." + std::string(68, '5');
    testing::internal::CaptureStderr();
    EXPECT_EQ(StrAtoF(run70.c_str()), 0.0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Input AtoF string too large (" + run70 + ")\n"), std::string::npos);
}

TEST(StrParseInt64, AcceptsOneSignAndAHexPrefix) {
    int64_t value = 99;
    EXPECT_EQ(StrParseInt64("-0x10", &value), 1);
    EXPECT_EQ(value, -16);
    EXPECT_EQ(StrParseInt64("+", &value), 1);
    // A lone sign is accepted and means zero. The variable still held -16 from the call before, so
    // the 0 shows that it was written.
    EXPECT_EQ(value, 0);
}

struct BoolCase {
    const char* name;
    const char* text;
    int expected;
};

TEST(StrToBool, AcceptsTheEightWordsInAnyCase) {
    // Neither 0 nor 1, so a value that came from the fallback cannot be mistaken for a recognised
    // word.
    const int kDefault = 7;
    const BoolCase cases[] = {
        {"one", "1", 1},
        {"true", "true", 1},
        {"yes mixed", "Yes", 1},
        {"on", "on", 1},
        {"zero", "0", 0},
        {"false", "FaLsE", 0},
        {"no", "NO", 0},
        {"off", "off", 0},
        {"trailing blank", "TRUE ", kDefault},
        {"leading blank", " yes", kDefault},
        {"longer word", "onwards", kDefault},
        {"long word sharing a prefix", "FALSEHOOD", kDefault},
        {"other number", "2", kDefault},
        {"empty", "", kDefault},
    };
    for (const BoolCase& c : cases) {
        int value = -1;
        // The result is 1 even for text that is not recognised, so a caller cannot tell from it
        // whether the default was used. Words must match as a whole and blanks are not trimmed:
        // "onwards" and "TRUE " both fall back to the default.
        EXPECT_EQ(StrToBool(c.text, &value, kDefault), 1) << c.name;
        EXPECT_EQ(value, c.expected) << c.name;
    }
}

struct WildcardCase {
    const char* name;
    const char* text;
    const char* pattern;
    int expected;
};

TEST(StrWildcardMatch, HonoursStarsOnlyAtEitherEnd) {
    // A star in front asks for a suffix, one at the end for a prefix, and both for a substring;
    // the rest is compared without regard to case. A star anywhere else is an ordinary character,
    // so "a*c" matches "A*C" but not "abc". An empty pattern matches every text rather than just
    // the empty one.
    const WildcardCase cases[] = {
        {"suffix ignoring case", "index.htm", "*.HTM", 1},
        {"suffix must end the text", "index.html", "*.htm", 0},
        {"text shorter than the suffix", "htm", "*.htm", 0},
        {"prefix ignoring case", "/images/a.gif", "/IMAGES*", 1},
        {"prefix longer than the text", "/img", "/images*", 0},
        {"middle star is literal", "abc", "a*c", 0},
        {"middle star matches itself", "A*C", "a*c", 1},
        {"exact ignoring case", "INDEX.HTM", "index.htm", 1},
        {"exact needs the whole text", "index.htmx", "index.htm", 0},
        {"contains", "/x/CGI-BIN/y", "*cgi-bin*", 1},
        {"contains nothing like it", "/x/cgi/y", "*cgi-bin*", 0},
        {"lone star", "anything", "*", 1},
        {"two stars", "", "**", 1},
        {"empty pattern", "anything", "", 1},
        {"empty text against a core", "", "*a*", 0},
    };
    for (const WildcardCase& c : cases) {
        EXPECT_EQ(StrWildcardMatch(c.text, c.pattern), c.expected) << c.name;
    }
}

struct FloatCase {
    const char* name;
    double value;
    // Non-zero puts a comma between groups of three integer digits.
    int grouping;
    // 0 to 8 are honoured; the table's 9 is out of range and is treated as 0, so 12.75 becomes
    // "13".
    int decimals;
    // Non-zero drops trailing zeros of the fraction, and the point too when nothing is left behind
    // it. Integer zeros stay: 100 remains "100".
    int trim;
    const char* expected;
};

TEST(StrFormatFloat, FormatsGroupsAndTrims) {
    // Halves that binary can hold exactly round to the even neighbour, so 2.5 gives "2" and 3.5
    // gives "4". The minus sign must not be counted as a digit when grouping, or -123456 would
    // come out as "-,123,456".
    const FloatCase cases[] = {
        {"grouping with two decimals", 1234567.891, 1, 2, 0, "1,234,567.89"},
        {"grouping an exact multiple of three", 1000, 1, 0, 0, "1,000"},
        {"grouping three digits", 999, 1, 0, 0, "999"},
        {"grouping a negative value", -1234.5, 1, 1, 0, "-1,234.5"},
        {"no separator after the sign", -123456, 1, 0, 0, "-123,456"},
        {"no grouping", 1234567.891, 0, 1, 0, "1234567.9"},
        {"zero decimals round half to even", 2.5, 0, 0, 0, "2"},
        {"zero decimals round up", 3.5, 0, 0, 0, "4"},
        {"eight decimals", 0.123456789, 0, 8, 0, "0.12345679"},
        {"out of range decimals use none", 12.75, 0, 9, 0, "13"},
        {"trim zeros", 1.5, 0, 3, 1, "1.5"},
        {"trim the point", 2.0, 0, 3, 1, "2"},
        {"trim keeps integer zeros", 100, 0, 9, 1, "100"},
        {"trim with grouping", 12000.5, 1, 2, 1, "12,000.5"},
        {"no trim keeps zeros", 1.5, 0, 3, 0, "1.500"},
    };
    for (const FloatCase& c : cases) {
        char out[64];
        EXPECT_EQ(StrFormatFloat(c.value, out, sizeof out, c.grouping, c.decimals, c.trim), 1)
            << c.name;
        EXPECT_STREQ(out, c.expected) << c.name;
    }
}

TEST(StrFormatFloat, CutsToTheBuffer) {
    char out[8];
    memset(out, 'X', sizeof out);
    // The size includes the terminator: of "1,234,567" five characters fit into 6 bytes. The
    // marker left in out[6] shows that nothing was written past the given size, although the array
    // is larger.
    StrFormatFloat(1234567.0, out, 6, 1, 0, 0);
    EXPECT_STREQ(out, "1,234");
    EXPECT_EQ(out[6], 'X');
    StrFormatFloat(1234567.0, out, 4, 0, 0, 0);
    EXPECT_STREQ(out, "123");
}

TEST(QuickCrc, MatchesTheReferenceValues) {
    uint32_t lower = 0;
    uint32_t upper = 0;
    // The second argument decides whether case counts. With 0 the letter 'a' is hashed as 'A', so
    // both calls must give the value worked out below for 65.
    EXPECT_EQ(QuickCrc("a", 0, &lower), 1);
    EXPECT_EQ(QuickCrc("A", 1, &upper), 1);
    const uint32_t c = 65;
    const uint32_t n = 1;
    // One step of the hash written out by hand for the first character. The shifts of n build
    // 0x01010100, those of c build 0x41041000; their exclusive or is 0x40051100, and adding n
    // gives 0x40051101.
    const uint32_t expected = ((((((n << 8) ^ n) << 8) ^ n) << 8) ^ ((c << 24) ^ (c << 12))) + n;
    EXPECT_EQ(lower, expected);
    EXPECT_EQ(upper, expected);
    EXPECT_EQ(expected, 0x40051101u);

    uint32_t hash = 1;
    QuickCrc("", 1, &hash);
    // The variable held 1 before the call, so an empty text really stores 0.
    EXPECT_EQ(hash, 0u);
    // Bytes above 0x7F count as negative values.
    QuickCrc("\xE9", 1, &hash);
    // Sign extension makes the byte 0xFFFFFFE9, and its bits reach the middle of the result
    // through the shift by 12. Taken as the positive value 0xE9 it would give 0xE80F9101 instead.
    EXPECT_EQ(hash, 0x17FF9101u);
    // Longer than ten characters, so every step of the cycle and its wrap
    // are used.
    QuickCrc("Content-Type: text/html", 0, &hash);
    EXPECT_EQ(hash, 0x2749EF6Du);
    QuickCrc("Content-Type: text/html", 1, &hash);
    EXPECT_EQ(hash, 0xB87A332Du);
    QuickCrc("CONTENT-TYPE: TEXT/HTML", 0, &upper);
    EXPECT_EQ(upper, 0x2749EF6Du);
}

TEST(StrCopyN, CopiesWholeOrCutsAndAlwaysTerminates) {
    char out[8];
    memset(out, 'X', sizeof out);
    EXPECT_EQ(StrCopyN(out, "abcd", 5), 1);
    EXPECT_STREQ(out, "abcd");
    // The size counts the terminator, so four characters are the most that fit into 5. A cut copy
    // returns 0 but still leaves a terminated string, even with a size of 1, where only the
    // terminator fits.
    EXPECT_EQ(StrCopyN(out, "abcde", 5), 0);
    EXPECT_STREQ(out, "abcd");
    EXPECT_EQ(out[5], 'X');
    EXPECT_EQ(StrCopyN(out, "abc", 1), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(StrCopyN(out, "", 1), 1);
}

TEST(StrFormat, ReportsACutText) {
    char out[12];
    memset(out, 'X', sizeof out);
    // A cut text is reported as -1, not as the length it would have needed, which is what snprintf
    // returns. "hello 42" has 8 characters, so 9 is the smallest size that succeeds.
    EXPECT_EQ(StrFormat(out, 6, "%s %d", "hello", 42), -1);
    EXPECT_STREQ(out, "hello");
    EXPECT_EQ(out[6], 'X');
    EXPECT_EQ(StrFormat(out, sizeof out, "%s %d", "hello", 42), 8);
    EXPECT_STREQ(out, "hello 42");
    EXPECT_EQ(StrFormat(out, 9, "%s %d", "hello", 42), 8);
}

TEST(StrText, EditsInPlaceAndAppends) {
    // The hexadecimal escape ends at 'z' only because that is no hexadecimal digit; followed by a
    // letter from a to f it would swallow that letter too. The byte itself must pass through
    // StrUpper unchanged.
    char text[32] = "abc-\xE9z";
    EXPECT_EQ(StrUpper(text), 1);
    EXPECT_STREQ(text, "ABC-\xE9Z");
    EXPECT_EQ(StrReverse(text), 1);
    EXPECT_STREQ(text, "Z\xE9-CBA");
    char empty[1] = "";
    // An empty text has no last character to start from, so reversing must not step in front of
    // the buffer.
    EXPECT_EQ(StrReverse(empty), 1);
    EXPECT_EQ(StrCopy(text, "ab"), 1);
    EXPECT_EQ(StrConcat(text, "cd"), 1);
    EXPECT_STREQ(text, "abcd");
    EXPECT_EQ(StrLength(text), 4);
}

TEST(StrCompare, EqualityAndPrefixes) {
    EXPECT_EQ(StrEqual("abc", "abc"), 1);
    EXPECT_EQ(StrEqual("abc", "ABC"), 0);
    EXPECT_EQ(StrEqualNoCase("abc", "ABC"), 1);
    EXPECT_EQ(StrEqualNoCase("abc", "abcd"), 0);
    EXPECT_EQ(StrEqualNoCase("\xE9", "\xC9"), 0);  // only A-Z and a-z fold
    EXPECT_EQ(StrEqualNoCase("[", "{"), 0);        // 0x5B and 0x7B are not letters
    EXPECT_EQ(StrStartsWith("abc", ""), 1);
    EXPECT_EQ(StrStartsWith("abc", "ab"), 1);
    EXPECT_EQ(StrStartsWith("ab", "abc"), 0);
    EXPECT_EQ(StrStartsWith("abc", "AB"), 0);
    EXPECT_EQ(StrStartsWithNoCase("abc", "AB"), 1);
}

TEST(StrEqualNoCaseN, ComparesExactlyNBytes) {
    const struct {
        const char* name;
        const char* a;
        const char* b;
        size_t n;
        int expected;
    } cases[] = {
        {"case folds", "Content-Length: 5", "content-length", 14, 1},
        {"difference beyond n is not read", "gzipX", "GZIPY", 4, 1},
        {"difference inside n", "gzip", "gzap", 4, 0},
        {"only A-Z and a-z fold", "\xE9", "\xC9", 1, 0},
        {"0x5B and 0x7B are not letters", "[", "{", 1, 0},
        {"a NUL is an ordinary byte", "a\0b", "A\0B", 3, 1},
        {"a NUL against a letter differs", "a\0", "ab", 2, 0},
        {"nothing to compare", "x", "y", 0, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(StrEqualNoCaseN(c.a, c.b, c.n), c.expected) << c.name;
    EXPECT_EQ(StrEqualNoCaseN(nullptr, nullptr, 0), 1) << "an empty view may have no data";
}

TEST(StrHex, DigitsAndFixedLengthNumbers) {
    // The refused characters include the direct neighbours of the three accepted ranges: '/' and
    // ':' around the digits, '@' and 'G' around A to F, '`' and 'g' around a to f. 0xB0 is '0'
    // with the top bit set, which a test of seven bits would accept.
    const struct {
        char c;
        int ok;
        int value;
    } digits[] = {{'0', 1, 0},  {'9', 1, 9},   {'a', 1, 10}, {'F', 1, 15},   {'f', 1, 15},
                  {'g', 0, -1}, {'G', 0, -1},  {'/', 0, -1}, {':', 0, -1},   {'@', 0, -1},
                  {'`', 0, -1}, {'\0', 0, -1}, {' ', 0, -1}, {'\xB0', 0, -1}};
    for (const auto& d : digits) {
        int value = -1;
        EXPECT_EQ(StrHexDigit(d.c, &value), d.ok) << static_cast<int>(d.c);
        EXPECT_EQ(value, d.value) << "a refused byte leaves the value alone: " << d.c;
    }

    const struct {
        const char* text;
        int n;
        int ok;
        uint64_t value;
    } numbers[] = {
        {"2F", 2, 1, 0x2F},
        {"0000ffff", 8, 1, 0xFFFF},
        {"FFFFFFFFFFFFFFFF", 16, 1, UINT64_MAX},
        {"12zz", 2, 1, 0x12},  // only n bytes are read
        {"1", 2, 0, 7},        // the terminator is no digit
        {"1g", 2, 0, 7},
        {" 1", 2, 0, 7},
        {"-1", 2, 0, 7},
        {"0x1", 3, 0, 7},                 // no prefix
        {"11111111111111111", 17, 0, 7},  // more than 64 bits
        {"1", 0, 0, 7},
    };
    for (const auto& c : numbers) {
        // 7 marks an untouched output: the refused rows expect it back, so a failed parse must not
        // leave a partial number behind.
        uint64_t value = 7;
        EXPECT_EQ(StrParseHexN(c.text, c.n, &value), c.ok) << c.text << " n " << c.n;
        EXPECT_EQ(value, c.value) << c.text << " n " << c.n;
    }
}

TEST(StrNextListMember, GivesEachTrimmedMemberAndSkipsEmptyOnes) {
    const struct {
        const char* name;
        std::string list;
        size_t bound;  // the list's end; npos: its NUL
        std::vector<std::string> members;
    } cases[] = {
        {"plain", "gzip,deflate", std::string::npos, {"gzip", "deflate"}},
        {"blanks around members", " \tgzip ,\tdeflate\t ", std::string::npos, {"gzip", "deflate"}},
        {"blanks inside stay", "no  store, a b", std::string::npos, {"no  store", "a b"}},
        {"empty members skipped", ",, ,gzip,,\t,", std::string::npos, {"gzip"}},
        {"empty list", "", std::string::npos, {}},
        {"blanks and commas only", " , \t,", std::string::npos, {}},
        {"only space and tab are blanks", "\rx\n", std::string::npos, {"\rx\n"}},
        {"quotes are not special", "\"a,b\"", std::string::npos, {"\"a", "b\""}},
        {"end bounds the list", "gzip, deflate", 6, {"gzip"}},
        {"end inside a member", "gzip, deflate", 9, {"gzip", "def"}},
        {"end before a member's blanks", "a ,b", 2, {"a"}},
        {"a NUL before end ends it", std::string("a,b\0c", 5), 5, {"a", "b"}},
    };
    for (const auto& c : cases) {
        const char* cursor = c.list.c_str();
        // The end is exclusive. With a bound of 9, "gzip, deflate" is seen as "gzip, def", so the
        // last member is "def"; with 6 only a blank follows the comma and no second member is
        // given.
        const char* end = c.list.c_str() + (c.bound == std::string::npos ? c.list.size() : c.bound);
        std::vector<std::string> got;
        const char* member = nullptr;
        size_t length = 0;
        while (StrNextListMember(&cursor, end, &member, &length)) got.emplace_back(member, length);
        EXPECT_EQ(got, c.members) << c.name;
        // The loop ended on a 0 result. Asking again must give 0 as well, so a caller may repeat
        // the call without running past the end.
        EXPECT_EQ(StrNextListMember(&cursor, end, &member, &length), 0)
            << c.name << ": stays at the end";
    }
    const char* none = nullptr;
    const char* member = nullptr;
    size_t length = 0;
    EXPECT_EQ(StrNextListMember(&none, none, &member, &length), 0)
        << "an empty view may have no data";
}

TEST(StrFind, ReportsTheFirstPosition) {
    const char* text = "Hello WORLD, world";
    const char* where = nullptr;
    EXPECT_EQ(StrFind(text, "world", &where), 1);
    EXPECT_EQ(where, text + 13);
    EXPECT_EQ(StrFindNoCase(text, "world", &where), 1);
    EXPECT_EQ(where, text + 6);
    EXPECT_EQ(StrFind(text, "worlds", &where), 0);
    // A failed search clears the position instead of leaving the one from the search before.
    EXPECT_EQ(where, nullptr);
    EXPECT_EQ(StrFind(text, "", &where), 1);
    EXPECT_EQ(where, text);
    EXPECT_EQ(StrFind("", "", &where), 0);  // an empty text finds nothing
    EXPECT_EQ(where, nullptr);

    EXPECT_EQ(StrFindChar(text, 'o', &where), 1);
    EXPECT_EQ(where, text + 4);
    EXPECT_EQ(StrFindChar(text, 'z', &where), 0);
    EXPECT_EQ(where, nullptr);
    EXPECT_EQ(StrHasChar(text, ','), 1);
    EXPECT_EQ(StrHasChar(text, 'z'), 0);
    // The terminator is not part of the text, unlike with strchr, which finds it.
    EXPECT_EQ(StrHasChar(text, '\0'), 0);
}

TEST(StrDeathTest, NullArgumentEndsTheProcess) {
    // The threadsafe style runs the test program anew for each child, so the child does not depend
    // on the state of other threads at a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(StrLength(nullptr), ::testing::ExitedWithCode(1),
                "Pointer is NULL(.|\n)*str\\.cpp/[0-9]+");
    char out[4];
    EXPECT_EXIT(StrCopyN(out, nullptr, 4), ::testing::ExitedWithCode(1), "Pointer is NULL");
    EXPECT_EXIT(StrWildcardMatch("x", nullptr), ::testing::ExitedWithCode(1), "Pointer is NULL");
}

}  // namespace
