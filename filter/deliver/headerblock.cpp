// Translation of a raw header block.
#include "deliver/headerblock.h"

#include <algorithm>
#include <cstring>

#include "basalt.h"
#include "base/host.h"
#include "base/product.h"

namespace {

// Appends to a request-memory buffer, growing it when needed; a NUL is kept after the bytes.
struct Writer {
    HTTP_FILTER_CONTEXT* pfc;
    DataBuffer* out;
    int ok;
};

void Put(Writer* w, const void* bytes, uint32_t n) {
    if (!w->ok) return;
    DataBuffer* out = w->out;
    if (static_cast<uint64_t>(out->length) + n + 1 > out->size) {
        uint64_t wanted = std::max<uint64_t>(uint64_t{out->size} * 2, out->length + n + 257);
        uint8_t* grown = wanted > UINT32_MAX
                             ? nullptr
                             : AllocRequestMemory(w->pfc, static_cast<uint32_t>(wanted));
        if (!grown) {
            w->ok = 0;
            return;
        }
        if (out->length) memcpy(grown, out->data, out->length);
        out->data = grown;
        out->size = static_cast<uint32_t>(wanted);
    }
    memcpy(out->data + out->length, bytes, n);
    out->length += n;
    out->data[out->length] = 0;
}

// Puts one header line. A control byte inside it other than a tab (a NUL, a bare CR) is invalid in
// a field and goes out as a space (RFC 9110, section 5.5; RFC 9112, section 2.2): it never ends
// the line, cuts the block or starts a line of its own.
void PutLine(Writer* w, const uint8_t* line, uint32_t n) {
    const uint32_t start = w->out->length;
    Put(w, line, n);
    if (!w->ok) return;
    for (uint8_t* c = w->out->data + start; c < w->out->data + w->out->length; c++) {
        if ((*c < 0x20 && *c != '\t') || *c == 0x7F) *c = ' ';
    }
}

void PutText(Writer* w, const char* text) {
    Put(w, text, static_cast<uint32_t>(strlen(text)));
}

bool LineStartsWith(const uint8_t* line, uint32_t length, const char* name) {
    size_t n = strlen(name);
    return length >= n && StrEqualNoCaseN(reinterpret_cast<const char*>(line), name, n);
}

bool BytesAt(const uint8_t* text, uint32_t pos, uint32_t length, const char* mark) {
    size_t n = strlen(mark);
    return pos + n <= length && memcmp(text + pos, mark, n) == 0;
}

// Length of the header end (a blank line) starting at pos, 0 when there is none. Besides
// CR LF CR LF, LF CR LF CR and LF LF, the mixed ends CR LF LF and LF CR LF also end the block
// (RFC 9112, section 2.2: a recipient may take a bare LF as a line end).
uint32_t HeaderEndAt(const uint8_t* text, uint32_t pos, uint32_t length) {
    static const char* const kMarks[] = {"\r\n\r\n", "\n\r\n\r", "\n\n", "\r\n\n", "\n\r\n"};
    for (const char* mark : kMarks) {
        if (BytesAt(text, pos, length, mark)) return static_cast<uint32_t>(strlen(mark));
    }
    return 0;
}

// Length of one line end at pos: CR LF, LF CR or LF; 0 when none starts there.
uint32_t LineEndAt(const uint8_t* text, uint32_t pos, uint32_t length) {
    if (BytesAt(text, pos, length, "\r\n") || BytesAt(text, pos, length, "\n\r")) return 2;
    return pos < length && text[pos] == '\n' ? 1 : 0;
}

}  // namespace

int TranslateHeader(HTTP_FILTER_CONTEXT* pfc, const uint8_t* text, uint32_t length, int banner,
                    DataBuffer* out, uint32_t* consumed) {
    *out = {nullptr, 0, 0};
    uint32_t size = length + 1024;
    out->data = AllocRequestMemory(pfc, size);
    if (!out->data) return 0;
    out->size = size;
    out->data[0] = 0;
    Writer w = {pfc, out, 1};

    uint32_t pos = 0;
    bool ended = false;
    while (pos < length && !ended) {
        while (pos < length && text[pos] <= 0x20) pos++;
        if (pos >= length) break;
        uint32_t start = pos;
        // The line runs to its line end, and only a line end ends it.
        while (pos < length && LineEndAt(text, pos, length) == 0) pos++;
        const uint8_t* line = text + start;
        uint32_t lineLength = pos - start;
        if (!LineStartsWith(line, lineLength, "Content-Length:")) {
            PutLine(&w, line, lineLength);
            if (banner && LineStartsWith(line, lineLength, "Server:")) {
                PutText(&w, " ");
                PutText(&w, PRODUCT_NAME);
                PutText(&w, "/");
                PutText(&w, PRODUCT_VERSION);
            }
            PutText(&w, "\r\n");
        }
        uint32_t end = HeaderEndAt(text, pos, length);
        if (end) {
            pos += end;
            ended = true;
        } else {
            pos += LineEndAt(text, pos, length);
        }
    }
    // The block always ends in exactly one blank line, also when the text ended without one.
    if (out->length == 0 || !BytesAt(out->data, out->length - 2, out->length, "\r\n")) {
        PutText(&w, "\r\n");
    }
    PutText(&w, "\r\n");
    *consumed = pos;
    return w.ok;
}
