// Basalt strings: bounded copying and formatting, comparisons and searches
// with and without ASCII case, number and truth-value parsing, hexadecimal
// digits, walking comma-separated lists, number formatting, the two-sided
// wildcard match and the quick CRC hash.
//
// Texts are single-byte and NUL-terminated; every bounded operation takes the
// buffer size including the terminator. Case rules apply to A-Z and a-z only.
// NULL pointers are fatal, except for StrAtoI and StrAtoF, which give 0, and
// for StrEqualNoCaseN with n 0 and StrNextListMember on an empty list
// (*cursor == end), which read nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core.h"

// Longest number run StrAtoI and StrAtoF convert; longer runs give 0.
constexpr int STR_NUMBER_RUN_LIMIT = 69;

int StrLength(const char* text);
int StrCopy(char* dst, const char* src);
// 1 if all of src was copied, 0 if it was cut to size - 1 characters.
int StrCopyN(char* dst, const char* src, int size);
int StrConcat(char* dst, const char* src);
// Characters written, or -1 when the text was cut to size - 1 characters.
int StrFormat(char* dst, int size, const char* format, ...) BASALT_PRINTF(3, 4);
int StrUpper(char* text);
int StrReverse(char* text);

int StrEqual(const char* a, const char* b);
int StrEqualNoCase(const char* a, const char* b);
int StrStartsWith(const char* text, const char* prefix);
int StrStartsWithNoCase(const char* text, const char* prefix);
// The first n bytes of a and b are equal ignoring ASCII case. Neither needs a
// terminator (header names, views into buffers); a NUL is compared like any
// other byte.
int StrEqualNoCaseN(const char* a, const char* b, size_t n);
int StrHasChar(const char* text, char c);
int StrFindChar(const char* text, char c, const char** where);
int StrFind(const char* text, const char* pattern, const char** where);
int StrFindNoCase(const char* text, const char* pattern, const char** where);
// The pattern may start and/or end with '*'; any other '*' is literal.
int StrWildcardMatch(const char* text, const char* pattern);

int StrParseInt64(const char* text, int64_t* value);
// 1 and the digit's value (0-15) for 0-9, a-f and A-F; 0 (*value untouched)
// for anything else.
int StrHexDigit(char c, int* value);
// Exactly n hexadecimal digits (n at most 16) as a number: 1 and *value, or
// 0 when any of the n bytes is not a hexadecimal digit.
int StrParseHexN(const char* text, int n, uint64_t* value);
// Walks a comma-separated list (a header value, a load order) from *cursor
// to end, or to a NUL if one comes first: each call gives the next member
// without the blanks (space, tab) around it and moves *cursor past it; empty
// members are skipped. 0 at the end of the list.
int StrNextListMember(const char** cursor, const char* end, const char** member, size_t* length);
int64_t StrAtoI(const char* text);
double StrAtoF(const char* text);
int StrToBool(const char* text, int* value, int defaultValue);
int StrFormatFloat(double value, char* dst, int size, int grouping, int decimals, int trim);
int QuickCrc(const char* text, int caseSensitive, uint32_t* hash);
