// Basalt strings: bounded copying and formatting, comparisons and searches
// with and without ASCII case, number and truth-value parsing, number
// formatting, the two-sided wildcard match and the quick CRC hash.
//
// Texts are single-byte and NUL-terminated; every bounded operation takes the
// buffer size including the terminator. Case rules apply to A-Z and a-z only.
// NULL pointers are fatal, except for StrAtoI and StrAtoF, which give 0.
#pragma once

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
int StrHasChar(const char* text, char c);
int StrFindChar(const char* text, char c, const char** where);
int StrFind(const char* text, const char* pattern, const char** where);
int StrFindNoCase(const char* text, const char* pattern, const char** where);
// The pattern may start and/or end with '*'; any other '*' is literal.
int StrWildcardMatch(const char* text, const char* pattern);

int StrParseInt64(const char* text, int64_t* value);
int64_t StrAtoI(const char* text);
double StrAtoF(const char* text);
int StrToBool(const char* text, int* value, int defaultValue);
int StrFormatFloat(double value, char* dst, int size, int grouping, int decimals, int trim);
int QuickCrc(const char* text, int caseSensitive, uint32_t* hash);
