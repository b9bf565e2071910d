/*
 * Checks a substring search that is first prepared from a pattern and then run over a half-open
 * range of bytes. A table of hand-picked cases and a randomised comparison with std::search both
 * go through one helper, which turns the found pointer into an offset or -1. The other tests drive
 * the two calls directly to check refused patterns, continuing after a match and a null range.
 * Init has to come before Find, and the prepared search can be used for several Find calls.
 */
#include "fastsrch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace {

// Offset of the first match in [0, end), or -1.
long FindIn(const char* pattern, int caseSensitive, const std::string& text, size_t end) {
    FastStringSearch search;
    EXPECT_EQ(FastStringSearchInit(&search, pattern, caseSensitive), 1) << pattern;
    // Starts out non-null, so the nullptr check on a miss proves that Find cleared it.
    const char* found = text.data();
    if (!FastStringSearchFind(&search, text.data(), text.data() + end, &found)) {
        EXPECT_EQ(found, nullptr);
        return -1;
    }
    return found - text.data();
}

struct SearchCase {
    const char* name;
    const char* pattern;
    int caseSensitive;
    std::string text;
    // Exclusive end offset. With "abc" at offset 4, an end of 7 just includes the match, while 6
    // leaves out its last byte.
    size_t end;  // npos: the whole text
    long expected;
};

TEST(FastStringSearch, FindsTheFirstMatchInTheRange) {
    const std::string marker = "<p>Files: <!-- dynamicStats:Files --></p>";
    const SearchCase cases[] = {
        {"header end after a 15-character status line", "\r\n\r\n", 1,
         "HTTP/1.1 200 OK\r\n\r\n<html>", std::string::npos, 15},
        {"line feed pair", "\n\n", 1, "a\nb\n\nbody", std::string::npos, 3},
        {"match ending at end - 1", "abc", 1, "xxxxabcyy", 7, 4},
        {"match needing the byte at end", "abc", 1, "xxxxabcyy", 6, -1},
        {"marker in another case", "<!-- DYNAMICSTATS:", 0, marker, std::string::npos, 10},
        {"marker with another last character", "<!-- DYNAMICSTATS:", 0, "<!-- DYNAMICSTATS; x -->",
         std::string::npos, -1},
        {"exact search ignores another case", "DYNAMICSTATS", 1, marker, std::string::npos, -1},
        {"single byte first occurrence", "o", 1, "foo bar boo", std::string::npos, 1},
        {"single byte ignoring case", "B", 0, "foo bar", std::string::npos, 4},
        {"single byte outside the range", "r", 1, "foo bar", 6, -1},
        {"range holding NUL bytes", "end", 1, std::string("\0\0x\0end", 7), std::string::npos, 4},
        {"repeated bytes in the pattern", "aab", 1, "aaaab", std::string::npos, 2},
        {"range shorter than the pattern", "abcd", 1, "abc", std::string::npos, -1},
        {"empty range", "a", 1, "abc", 0, -1},
    };
    for (const SearchCase& c : cases) {
        // The size comes from the std::string, not from a terminator, so the case with NUL bytes
        // is searched over all its 7 bytes.
        size_t end = c.end == std::string::npos ? c.text.size() : c.end;
        EXPECT_EQ(FindIn(c.pattern, c.caseSensitive, c.text, end), c.expected) << c.name;
    }
}

TEST(FastStringSearch, RefusesEmptyAndOverlongPatterns) {
    FastStringSearch search;
    const std::string text = "abc";
    const char* found = text.data();
    EXPECT_EQ(FastStringSearchInit(&search, "", 1), 0);
    // Find is called on purpose after a refused Init: the search must then match nothing and clear
    // the result, not work with leftover contents.
    EXPECT_EQ(FastStringSearchFind(&search, text.data(), text.data() + 3, &found), 0);
    EXPECT_EQ(found, nullptr);

    // 254 characters is the longest pattern accepted; 255 is refused below and leaves length at 0.
    const std::string longest(254, 'p');
    EXPECT_EQ(FastStringSearchInit(&search, longest.c_str(), 1), 1);
    // One byte on either side puts the match at offset 1, so neither end of the range can give the
    // right answer by chance.
    const std::string haystack = "x" + longest + "x";
    EXPECT_EQ(
        FastStringSearchFind(&search, haystack.data(), haystack.data() + haystack.size(), &found),
        1);
    EXPECT_EQ(found, haystack.data() + 1);

    const std::string tooLong(255, 'p');
    EXPECT_EQ(FastStringSearchInit(&search, tooLong.c_str(), 1), 0);
    EXPECT_EQ(search.length, 0);
}

TEST(FastStringSearch, ContinuesAfterTheLastMatch) {
    FastStringSearch search;
    ASSERT_EQ(FastStringSearchInit(&search, " -->", 1), 1);
    const std::string text = "<!-- a --> and <!-- b -->";
    const char* end = text.data() + text.size();
    const char* found = nullptr;
    ASSERT_EQ(FastStringSearchFind(&search, text.data(), end, &found), 1);
    EXPECT_EQ(found - text.data(), 6);
    // Resuming at the match plus the pattern length skips the match just found: 6 + 4 = 10 leads
    // to the second one at 21. The third call starts at 21 + 4 = 25, which is the end, so an empty
    // range ends such a loop with 0.
    ASSERT_EQ(FastStringSearchFind(&search, found + search.length, end, &found), 1);
    EXPECT_EQ(found - text.data(), 21);
    EXPECT_EQ(FastStringSearchFind(&search, found + search.length, end, &found), 0);
}

// The skip table must never jump over a match: compare with a plain search
// on many small texts over a tiny alphabet, where overlaps are frequent.
TEST(FastStringSearch, AgreesWithAPlainSearch) {
    // The fixed seed gives the same patterns and texts on every run, so a failing round can be
    // repeated.
    std::mt19937 random(12345);
    const char alphabet[] = "abAB";
    auto pick = [&](size_t length) {
        std::string s;
        // The modulus is 4 because the array also holds a terminating NUL at index 4, which must
        // not be picked.
        for (size_t i = 0; i < length; ++i) s += alphabet[random() % 4];
        return s;
    };
    // Folds ASCII letters only, for example 'a' (97) to 'A' (65), and does not depend on the
    // locale.
    auto upper = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
    for (int round = 0; round < 4000; ++round) {
        // Patterns have 1 to 5 characters, never 0, since Init refuses an empty one. Texts have 0
        // to 39, so some are empty or shorter than the pattern.
        std::string pattern = pick(1 + random() % 5);
        std::string text = pick(random() % 40);
        int caseSensitive = round % 2;
        auto plain = caseSensitive
                         ? std::search(text.begin(), text.end(), pattern.begin(), pattern.end())
                         : std::search(text.begin(), text.end(), pattern.begin(), pattern.end(),
                                       [&](char a, char b) { return upper(a) == upper(b); });
        long expected = plain == text.end() ? -1 : plain - text.begin();
        EXPECT_EQ(FindIn(pattern.c_str(), caseSensitive, text, text.size()), expected)
            << "pattern " << pattern << " text " << text << " case " << caseSensitive;
    }
}

TEST(FastStringSearchDeathTest, NullRangeEndsTheProcess) {
    // In this style the child process runs the test again from its start, so the search is
    // initialised there too before the fatal call.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FastStringSearch search;
    FastStringSearchInit(&search, "abc", 1);
    const char* found = nullptr;
    // A null range differs from an empty one: equal non-null pointers are just a miss, but null
    // ends the process with code 1 and the message on stderr.
    EXPECT_EXIT(FastStringSearchFind(&search, nullptr, nullptr, &found),
                ::testing::ExitedWithCode(1), "Pointer is NULL");
}

}  // namespace
