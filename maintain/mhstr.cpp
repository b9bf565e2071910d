#include "mhstr.h"

#include "mhdebug.h"

namespace mh {
namespace {

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

int StrCopy(char* dst, const char* src, int size) {
    if (!MH_CHECK(dst) || !MH_CHECK(src) || size < 1) return 0;
    int i = 0;
    for (; i < size - 1 && src[i]; ++i) dst[i] = src[i];
    dst[i] = '\0';
    return src[i] == '\0';
}

int StrAppend(char* dst, const char* src, int size) {
    if (!MH_CHECK(dst) || !MH_CHECK(src) || size < 1) return 0;
    int used = 0;
    while (used < size - 1 && dst[used]) ++used;
    return StrCopy(dst + used, src, size - used);
}

int StrLength(const char* text) {
    if (!MH_CHECK(text)) return 0;
    int length = 0;
    while (text[length]) ++length;
    return length;
}

int StrFind(const char* text, const char* pattern, const char** where) {
    if (where) *where = nullptr;
    if (!MH_CHECK(text) || !MH_CHECK(pattern)) return 0;
    for (const char* start = text;; ++start) {
        int i = 0;
        while (pattern[i] && start[i] == pattern[i]) ++i;
        if (!pattern[i]) {
            if (where) *where = start;
            return 1;
        }
        if (!*start) return 0;
    }
}

int StrCompareNoCase(const char* a, const char* b, int count) {
    if (!MH_CHECK(a) || !MH_CHECK(b)) return a ? 1 : (b ? -1 : 0);
    for (int i = 0; count < 0 || i < count; ++i) {
        char ca = LowerAscii(a[i]);
        char cb = LowerAscii(b[i]);
        if (ca != cb || !ca) return static_cast<unsigned char>(ca) - static_cast<unsigned char>(cb);
    }
    return 0;
}

}  // namespace mh
