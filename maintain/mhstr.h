// maintain's string helpers. Texts are single-byte and NUL-terminated; a
// bounded operation takes the buffer size including the terminator. Every
// helper checks its pointers (mhdebug.h) and fails on a missing one.
#pragma once

namespace mh {

// Copies src into dst (size bytes). 1 when all of src fitted; 0 when it was
// cut to size - 1 characters or an argument is missing.
int StrCopy(char* dst, const char* src, int size);
// Appends src to the text in dst (size bytes); 1 when all of it fitted.
int StrAppend(char* dst, const char* src, int size);
// Number of characters before the terminator; 0 for a missing text.
int StrLength(const char* text);
// Finds pattern in text (exact characters). 1 and *where set to the first
// match, else 0 and *where NULL. where may be NULL.
int StrFind(const char* text, const char* pattern, const char** where);
// Compares a and b without regard to the case of A-Z: <0, 0 or >0 as strcmp.
// count limits the comparison to its first count characters; -1 compares all.
int StrCompareNoCase(const char* a, const char* b, int count = -1);

}  // namespace mh
