// Basalt fast string search: Boyer-Moore-Horspool over a byte range that
// need not be NUL-terminated. The record is plain data; the caller embeds it
// or keeps it on its stack, and may reuse it for any number of searches.
#pragma once

#include <cstdint>

constexpr int FAST_SEARCH_MAX_PATTERN = 254;

struct FastStringSearch {
    int caseSensitive;  // 1 = exact, anything else = ASCII case-insensitive
    int length;         // pattern length, 1 to 254
    char pattern[256];
    uint8_t shift[256];  // skip distance by the byte under the window's end
};

// 1 when ready; 0 when the pattern is empty or longer than 254 characters.
int FastStringSearchInit(FastStringSearch* search, const char* pattern, int caseSensitive);
// 1 and *found = first match lying wholly in [start, end); else 0 and NULL.
int FastStringSearchFind(const FastStringSearch* search, const char* start, const char* end,
                         const char** found);
