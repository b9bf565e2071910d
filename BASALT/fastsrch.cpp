// Basalt fast string search (Boyer-Moore-Horspool). The shift table holds,
// for each byte value, how far the window may move when that byte lies under
// the window's last position.
#include "fastsrch.h"

#include <cstring>

#include "core.h"

namespace {

unsigned char AsciiUpper(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
}

unsigned char AsciiOtherCase(unsigned char c) {
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
    return c;
}

bool SameByte(unsigned char a, unsigned char b, bool exact) {
    return exact ? a == b : AsciiUpper(a) == AsciiUpper(b);
}

}  // namespace

int FastStringSearchInit(FastStringSearch* search, const char* pattern, int caseSensitive) {
    BASALT_CHECK(search);
    BASALT_CHECK(pattern);
    memset(search, 0, sizeof *search);
    search->caseSensitive = caseSensitive;
    // Measure no further than one byte past the longest pattern allowed.
    size_t n = strnlen(pattern, FAST_SEARCH_MAX_PATTERN + 1);
    if (n < 1 || n > FAST_SEARCH_MAX_PATTERN) return 0;
    search->length = static_cast<int>(n);
    memcpy(search->pattern, pattern, n);
    memset(search->shift, static_cast<int>(n), sizeof search->shift);
    bool exact = caseSensitive == 1;
    for (size_t j = 0; j < n; ++j) {
        unsigned char c = static_cast<unsigned char>(pattern[j]);
        uint8_t distance = static_cast<uint8_t>(n - j - 1);
        search->shift[c] = distance;
        if (!exact) search->shift[AsciiOtherCase(c)] = distance;
    }
    return 1;
}

int FastStringSearchFind(const FastStringSearch* search, const char* start, const char* end,
                         const char** found) {
    BASALT_CHECK(search);
    BASALT_CHECK(start);
    BASALT_CHECK(end);
    BASALT_CHECK(found);
    *found = nullptr;
    // A record whose pattern was refused holds no pattern to look for.
    if (search->length < 1 || search->length > FAST_SEARCH_MAX_PATTERN || end <= start) return 0;
    const unsigned char* text = reinterpret_cast<const unsigned char*>(start);
    const unsigned char* pattern = reinterpret_cast<const unsigned char*>(search->pattern);
    size_t size = static_cast<size_t>(end - start);
    size_t n = static_cast<size_t>(search->length);
    bool exact = search->caseSensitive == 1;
    if (n == 1) {
        for (size_t i = 0; i < size; ++i) {
            if (SameByte(text[i], pattern[0], exact)) {
                *found = start + i;
                return 1;
            }
        }
        return 0;
    }
    // Offsets rather than pointers: a window past the end is never formed.
    for (size_t p = n - 1; p < size;) {
        size_t s = search->shift[text[p]];
        if (s > 0) {
            p += s;
            continue;
        }
        size_t first = p - (n - 1);
        size_t j = 0;
        while (j < n - 1 && SameByte(text[first + j], pattern[j], exact)) ++j;
        if (j == n - 1) {
            *found = start + first;
            return 1;
        }
        p += 1;
    }
    return 0;
}
