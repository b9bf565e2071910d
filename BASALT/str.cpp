// Basalt strings. Every pointer argument is checked before use; the checks
// keep their location per thread, so nothing here takes a lock.
#include "str.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Changes only a to z, whatever the process locale; bytes above 127 stay as they are.
char AsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

bool SameNoCase(char a, char b) {
    return AsciiUpper(a) == AsciiUpper(b);
}

// The first n characters of a and b are equal ignoring ASCII case. Both must
// hold at least n characters before their terminators, or differ earlier.
bool EqualNoCaseN(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (!SameNoCase(a[i], b[i])) return false;
    }
    return true;
}

// text begins with the first n characters of prefix.
bool StartsWithN(const char* text, const char* prefix, size_t n, bool noCase) {
    for (size_t i = 0; i < n; ++i) {
        // Stopping at the terminator keeps the loop inside a text shorter than n. With n = 0
        // nothing is compared and the answer is true.
        if (text[i] == '\0') return false;
        if (noCase ? !SameNoCase(text[i], prefix[i]) : text[i] != prefix[i]) return false;
    }
    return true;
}

// First position of text at which it begins with the first n characters of
// pattern; an empty text finds nothing.
const char* FindN(const char* text, const char* pattern, size_t n, bool noCase) {
    // Each position is tried in turn, the terminator excluded. An empty pattern therefore matches
    // at the start of any text that has at least one character.
    for (const char* p = text; *p != '\0'; ++p) {
        if (StartsWithN(p, pattern, n, noCase)) return p;
    }
    return nullptr;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsHexDigit(char c) {
    int unused = 0;
    return StrHexDigit(c, &unused) != 0;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool HasHexPrefix(const char* text) {
    // The second character is read only after a '0', so an empty text is not read past its end.
    return text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// Length of the leading run of text whose characters all satisfy accept.
template <typename Accept>
size_t RunLength(const char* text, Accept accept) {
    size_t n = 0;
    while (text[n] != '\0' && accept(text[n])) ++n;
    return n;
}

}  // namespace

int StrLength(const char* text) {
    BASALT_CHECK(text);
    return static_cast<int>(strlen(text));
}

// The caller must provide strlen(src) + 1 bytes at dst. memmove allows the two to overlap.
int StrCopy(char* dst, const char* src) {
    BASALT_CHECK(dst);
    BASALT_CHECK(src);
    memmove(dst, src, strlen(src) + 1);
    return 1;
}

int StrCopyN(char* dst, const char* src, int size) {
    BASALT_CHECK(dst);
    BASALT_CHECK(src);
    if (size < 1) return 0;  // no room even for the terminator
    size_t room = static_cast<size_t>(size) - 1;
    // Looks at no more than size characters of src, one beyond what fits, which is enough to tell
    // a full copy from a cut one. With size 5, "basalt" is stored as "basa" and gives 0, while
    // "basa" itself fits and gives 1.
    size_t length = strnlen(src, room + 1);
    size_t copied = length < room ? length : room;
    memmove(dst, src, copied);
    dst[copied] = '\0';
    return length <= room ? 1 : 0;
}

int StrConcat(char* dst, const char* src) {
    BASALT_CHECK(dst);
    BASALT_CHECK(src);
    // Both lengths are measured before anything moves, so appending a text to itself doubles it,
    // provided dst has the room.
    memmove(dst + strlen(dst), src, strlen(src) + 1);
    return 1;
}

int StrFormat(char* dst, int size, const char* format, ...) {
    BASALT_CHECK(dst);
    BASALT_CHECK(format);
    if (size < 1) return -1;
    va_list args;
    va_start(args, format);
    int written = vsnprintf(dst, static_cast<size_t>(size), format, args);
    va_end(args);
    if (written < 0) {
        dst[0] = '\0';  // an encoding error leaves no usable text
        return -1;
    }
    // vsnprintf returns the length the whole text would have had, so a value of size or more means
    // it was cut. 1234 printed into 4 bytes leaves "123" and gives -1.
    return written < size ? written : -1;
}

int StrUpper(char* text) {
    BASALT_CHECK(text);
    for (char* p = text; *p != '\0'; ++p) *p = AsciiUpper(*p);
    return 1;
}

int StrReverse(char* text) {
    BASALT_CHECK(text);
    size_t n = strlen(text);
    // Swaps bytes from both ends inwards; with an odd length the middle one stays.
    for (size_t i = 0; i < n / 2; ++i) {
        char c = text[i];
        text[i] = text[n - 1 - i];
        text[n - 1 - i] = c;
    }
    return 1;
}

int StrEqual(const char* a, const char* b) {
    BASALT_CHECK(a);
    BASALT_CHECK(b);
    return strcmp(a, b) == 0 ? 1 : 0;
}

int StrEqualNoCase(const char* a, const char* b) {
    BASALT_CHECK(a);
    BASALT_CHECK(b);
    for (;; ++a, ++b) {
        // Texts of different length fail here, because a terminator equals no other character.
        // Reaching a terminator after this test therefore means both have ended.
        if (!SameNoCase(*a, *b)) return 0;
        if (*a == '\0') return 1;
    }
}

int StrStartsWith(const char* text, const char* prefix) {
    BASALT_CHECK(text);
    BASALT_CHECK(prefix);
    return StartsWithN(text, prefix, strlen(prefix), false) ? 1 : 0;
}

int StrStartsWithNoCase(const char* text, const char* prefix) {
    BASALT_CHECK(text);
    BASALT_CHECK(prefix);
    return StartsWithN(text, prefix, strlen(prefix), true) ? 1 : 0;
}

int StrEqualNoCaseN(const char* a, const char* b, size_t n) {
    if (n == 0) return 1;  // reads nothing, so an empty view's NULL is fine
    BASALT_CHECK(a);
    BASALT_CHECK(b);
    return EqualNoCaseN(a, b, n) ? 1 : 0;
}

int StrHasChar(const char* text, char c) {
    BASALT_CHECK(text);
    // strchr would find the terminator itself when asked for '\0', so that case is excluded.
    return c != '\0' && strchr(text, c) != nullptr ? 1 : 0;
}

int StrFindChar(const char* text, char c, const char** where) {
    BASALT_CHECK(text);
    BASALT_CHECK(where);
    *where = c != '\0' ? strchr(text, c) : nullptr;
    return *where != nullptr ? 1 : 0;
}

int StrFind(const char* text, const char* pattern, const char** where) {
    BASALT_CHECK(text);
    BASALT_CHECK(pattern);
    BASALT_CHECK(where);
    *where = FindN(text, pattern, strlen(pattern), false);
    return *where != nullptr ? 1 : 0;
}

int StrFindNoCase(const char* text, const char* pattern, const char** where) {
    BASALT_CHECK(text);
    BASALT_CHECK(pattern);
    BASALT_CHECK(where);
    *where = FindN(text, pattern, strlen(pattern), true);
    return *where != nullptr ? 1 : 0;
}

// Only one star at each end is a wildcard; any other star is an ordinary character, so "a*b"
// matches just that text. Case is ignored: "/img*" tests the beginning, "*.asp" the end, "*img*"
// any position, and a pattern without outer stars the whole text.
int StrWildcardMatch(const char* text, const char* pattern) {
    BASALT_CHECK(text);
    BASALT_CHECK(pattern);
    // The stars are stripped by measuring, never by writing: rule patterns are
    // shared between request threads.
    const char* core = pattern;
    size_t n = strlen(pattern);
    bool leading = n > 0 && core[0] == '*';
    if (leading) {
        ++core;
        --n;
    }
    bool trailing = n > 0 && core[n - 1] == '*';
    if (trailing) --n;
    // Reached for "*", "**" and also an empty pattern: all three match any text, even an empty
    // one.
    if (n == 0) return 1;
    if (leading && trailing) return FindN(text, core, n, true) != nullptr ? 1 : 0;
    if (trailing) return StartsWithN(text, core, n, true) ? 1 : 0;
    size_t length = strlen(text);
    // The length test must come first, or the subtraction would point in front of a text shorter
    // than the pattern.
    if (leading) return length >= n && EqualNoCaseN(text + length - n, core, n) ? 1 : 0;
    return length == n && EqualNoCaseN(text, core, n) ? 1 : 0;
}

// Reads an optional sign, then hexadecimal digits after "0x" or else decimal ones, and stops
// quietly at the first other character. "12ab" gives 12, "-0x10" gives -16 and a text without
// digits gives 0; the result is 1 in each case, so it does not tell whether a number was there.
int StrParseInt64(const char* text, int64_t* value) {
    BASALT_CHECK(text);
    BASALT_CHECK(value);
    const char* p = text;
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    // Unsigned accumulation wraps on overflow without undefined behaviour.
    uint64_t v = 0;
    if (HasHexPrefix(p)) {
        int digit = 0;
        for (p += 2; StrHexDigit(*p, &digit); ++p) v = v * 16 + static_cast<unsigned>(digit);
    } else {
        for (; IsDigit(*p); ++p) v = v * 10 + static_cast<unsigned>(*p - '0');
    }
    // Negating while unsigned also covers the lowest value: 2 to the 63rd stays the same and
    // converts to INT64_MIN.
    if (negative) v = 0 - v;
    *value = static_cast<int64_t>(v);
    return 1;
}

// On a character that is no hexadecimal digit, *value is left unchanged.
int StrHexDigit(char c, int* value) {
    BASALT_CHECK(value);
    if (IsDigit(c)) {
        *value = c - '0';
    } else if (c >= 'a' && c <= 'f') {
        *value = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
        *value = c - 'A' + 10;
    } else {
        return 0;
    }
    return 1;
}

int StrParseHexN(const char* text, int n, uint64_t* value) {
    BASALT_CHECK(text);
    BASALT_CHECK(value);
    // Sixteen digits fill the 64 bits exactly; one more would push the first out.
    if (n < 1 || n > 16) return 0;
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
        int digit = 0;
        if (!StrHexDigit(text[i], &digit)) return 0;  // also stops at the terminator
        v = v * 16 + static_cast<uint64_t>(digit);
    }
    *value = v;
    return 1;
}

// Steps through a comma-separated list held as a view, handing back pointers into the text instead
// of copies. From " gzip , ,br" the calls yield "gzip" with length 4, then "br" with length 2,
// then 0: empty members are skipped and blanks around a member are trimmed. The list ends at end
// or at a terminator, whichever comes first.
int StrNextListMember(const char** cursor, const char* end, const char** member, size_t* length) {
    BASALT_CHECK(cursor);
    BASALT_CHECK(member);
    BASALT_CHECK(length);
    if (*cursor == end) return 0;  // an empty view may have no data at all
    BASALT_CHECK(*cursor);
    BASALT_CHECK(end);
    auto inList = [end](const char* p) { return p < end && *p != '\0'; };
    const char* p = *cursor;
    while (inList(p) && (IsBlank(*p) || *p == ',')) ++p;
    *cursor = p;
    if (!inList(p)) return 0;
    const char* start = p;
    while (inList(p) && *p != ',') ++p;
    const char* stop = p;
    while (IsBlank(stop[-1])) --stop;  // start is no blank, so this ends there
    *cursor = p;
    *member = start;
    *length = static_cast<size_t>(stop - start);
    return 1;
}

// Accepts NULL, unlike the other parsers here. The run decides how much is looked at: "12-5" is
// taken whole and StrParseInt64 then stops at the second sign, giving 12. Leading blanks make the
// run empty and give 0.
int64_t StrAtoI(const char* text) {
    if (text == nullptr) return 0;
    size_t prefix = HasHexPrefix(text) ? 2 : 0;
    size_t run = prefix != 0
                     ? RunLength(text + 2, IsHexDigit)
                     : RunLength(text, [](char c) { return IsDigit(c) || c == '-' || c == '+'; });
    if (run == 0) return 0;
    // The limit counts the characters after a "0x" prefix, which is why buffer has two extra
    // places besides the terminator.
    if (run > STR_NUMBER_RUN_LIMIT) {
        DebugPrint("Input AtoI string too large (%s)\n", text);
        return 0;
    }
    char buffer[2 + STR_NUMBER_RUN_LIMIT + 1];
    memcpy(buffer, text, prefix + run);
    buffer[prefix + run] = '\0';
    int64_t value = 0;
    StrParseInt64(buffer, &value);
    return value;
}

double StrAtoF(const char* text) {
    if (text == nullptr) return 0.0;
    size_t run =
        RunLength(text, [](char c) { return IsDigit(c) || c == '.' || c == '-' || c == '+'; });
    if (run == 0) return 0.0;
    if (run > STR_NUMBER_RUN_LIMIT) {
        DebugPrint("Input AtoF string too large (%s)\n", text);
        return 0.0;
    }
    // from_chars reads the longest decimal number at the start, as strtod
    // does, but ignores the process locale (a windowed program may set one
    // whose decimal point is ','). It takes no '+' sign, so skip a lone one.
    const char* first = text;
    const char* last = text + run;
    // The sign is skipped only when no second sign follows. "+1.5" gives 1.5, but "+-5" keeps its
    // '+', which from_chars rejects, and the result is 0.
    if (*first == '+' && first + 1 < last && first[1] != '-' && first[1] != '+') ++first;
    double value = 0.0;
    // An exponent plays no part, as 'e' already ended the run: "1e5" gives 1. A number outside the
    // range of double also ends here with 0.
    if (std::from_chars(first, last, value, std::chars_format::fixed).ec != std::errc()) {
        return 0.0;
    }
    return value;
}

int StrToBool(const char* text, int* value, int defaultValue) {
    BASALT_CHECK(text);
    BASALT_CHECK(value);
    // Seven characters are enough: the longest word compared has five, so a longer text that is
    // cut still matches none and keeps the default. Upper-casing this copy leaves the caller's
    // text alone.
    char word[8];
    StrCopyN(word, text, sizeof word);
    StrUpper(word);
    static const char* const kTrue[] = {"1", "TRUE", "YES", "ON"};
    static const char* const kFalse[] = {"0", "FALSE", "NO", "OFF"};
    *value = defaultValue;
    for (const char* t : kTrue) {
        if (strcmp(word, t) == 0) *value = 1;
    }
    for (const char* f : kFalse) {
        if (strcmp(word, f) == 0) *value = 0;
    }
    return 1;
}

int StrFormatFloat(double value, char* dst, int size, int grouping, int decimals, int trim) {
    BASALT_CHECK(dst);
    // A count of decimals outside 1 to 8 means none at all, not the nearest limit.
    if (decimals < 1 || decimals > 8) decimals = 0;
    char text[40];
    StrFormat(text, sizeof text, "%.*f", decimals, value);
    // Only a text with a fraction has zeros that may go; "%.0f" keeps its
    // integer zeros whatever decimals the caller asked for.
    if (trim == 1 && decimals > 0 && strchr(text, '.') != nullptr) {
        size_t n = strlen(text);
        while (n > 0 && text[n - 1] == '0') --n;
        // "2.500" has become "2.5" by now, while "3.000" has become "3." and loses the point too.
        if (n > 0 && text[n - 1] == '.') --n;
        text[n] = '\0';
    }
    if (grouping != 1) {
        StrCopyN(dst, text, size);
        return 1;
    }
    if (size < 1) return 1;
    // Separators go between digits only, so a sign never gets one after it.
    const char* dot = strchr(text, '.');
    size_t integerEnd = dot != nullptr ? static_cast<size_t>(dot - text) : strlen(text);
    size_t digitsLeft = 0;
    // digitsLeft counts the integer digits not yet written, including the current one. For
    // -1234567.5 it is 7 at the 1, which follows a sign and gets no comma, then 6 at the 2 and 3
    // at the 5, giving -1,234,567.5.
    for (size_t i = 0; i < integerEnd; ++i) digitsLeft += IsDigit(text[i]) ? 1 : 0;
    size_t room = static_cast<size_t>(size) - 1;
    size_t out = 0;
    // Stops once room is used up, leaving the last byte for the terminator; the function still
    // returns 1 when the text was cut.
    for (size_t i = 0; text[i] != '\0' && out < room; ++i) {
        if (i < integerEnd && IsDigit(text[i])) {
            if (i > 0 && IsDigit(text[i - 1]) && digitsLeft % 3 == 0) {
                dst[out++] = ',';
                if (out == room) break;
            }
            --digitsLeft;
        }
        dst[out++] = text[i];
    }
    dst[out] = '\0';
    return 1;
}

// Mixes each character into a 32-bit value with shifts chosen by its position modulo 10, then
// works the length in. Changing a shift or the order of add and exclusive-or changes the hashes.
// An empty text gives 0.
int QuickCrc(const char* text, int caseSensitive, uint32_t* hash) {
    BASALT_CHECK(text);
    BASALT_CHECK(hash);
    uint32_t h = 0;
    uint32_t n = 0;
    for (const char* p = text; *p != '\0'; ++p, ++n) {
        // Taken as signed whatever the platform's plain char is, so byte 0xE9 enters as 0xFFFFFFE9
        // everywhere.
        int32_t signedChar = static_cast<signed char>(*p);
        if (caseSensitive == 0 && signedChar >= 'a' && signedChar <= 'z') signedChar -= 32;
        uint32_t c = static_cast<uint32_t>(signedChar);
        switch (n % 10) {
            case 0:
                h = (h + (c << 24)) ^ (c << 12);
                break;
            case 1:
                h = (h + (c << 1)) ^ (c << 9);
                break;
            case 2:
                h = (h + (c << 17)) ^ (c << 4);
                break;
            case 3:
                h = (h + (c << 5)) ^ (c << 18);
                break;
            case 4:
                h = (h + (c << 10)) ^ (c << 25);
                break;
            case 5:
                h = (h + (c << 8)) ^ (c << 15);
                break;
            case 6:
                h = (h + (c << 27)) ^ (c << 7);
                break;
            case 7:
                h = (h + (c << 20)) ^ (c << 2);
                break;
            case 8:
                h = (h + (c << 6)) ^ (c << 21);
                break;
            default:
                h = (h + (c << 14)) ^ (c << 3);
                break;
        }
    }
    *hash = ((((((n << 8) ^ n) << 8) ^ n) << 8) ^ h) + n;
    return 1;
}
