// Chunk framing removal, one byte of framing at a time and chunk content in bulk.
#include "deliver/dechunk.h"

#include <algorithm>
#include <cstring>
#include "base/host.h"

namespace {

enum State : uint32_t {
    SIZE = 0,     // hexadecimal digits
    BLANKS,       // blanks after the digits, before ";" or the line end
    EXTENSION,    // after ";": anything up to the line end
    LINE_END_LF,  // CR seen at the line's end: LF must follow
    LINE_END_CR,  // LF seen at the line's end: CR must follow
    CONTENT,      // `left` bytes of chunk content
    CONTENT_END,  // CR LF or LF after the content
    CONTENT_END_LF,
    FINISHED,  // DONE or BAD given
};

bool IsBlank(uint8_t c) {
    return c == ' ' || c == '\t';
}

// A byte of a size line: below 0x20 only the tab.
bool InLine(uint8_t c) {
    return c >= 0x20 || c == '\t';
}

// The debug line of a size line that is not one (or not whole); total = the body bytes seen.
void ReportLine(ChunkDecoder* decoder, HTTP_FILTER_CONTEXT* pfc, uint64_t total) {
    decoder->line[std::min<uint32_t>(decoder->lineLength, sizeof(decoder->line) - 1)] = 0;
    REQUEST_DEBUG("%.8X: Unknown chunk %d of %d [%s]\n", RequestId(pfc),
                  static_cast<int>(decoder->lineStart), static_cast<int>(total), decoder->line);
}

ChunkResult Malformed(ChunkDecoder* decoder, HTTP_FILTER_CONTEXT* pfc, uint64_t total) {
    ReportLine(decoder, pfc, total);
    decoder->state = FINISHED;
    return CHUNKS_BAD;
}

// The control byte that ends a size line: CR LF or LF CR.
ChunkResult EndOfLine(ChunkDecoder* decoder, HTTP_FILTER_CONTEXT* pfc, uint8_t c, uint64_t total) {
    if (c == '\r') {
        decoder->state = LINE_END_LF;
    } else if (c == '\n') {
        decoder->state = LINE_END_CR;
    } else {
        return Malformed(decoder, pfc, total);
    }
    return CHUNKS_MORE;
}

// A size line ended: the chunk's content follows, or the body is done.
ChunkResult LineEnded(ChunkDecoder* decoder, HTTP_FILTER_CONTEXT* pfc) {
    if (decoder->significant > 8 || decoder->left > INT32_MAX) {
        decoder->line[std::min<uint32_t>(decoder->lineLength, sizeof(decoder->line) - 1)] = 0;
        REQUEST_DEBUG("%.8X: Excessive chunked site [%d] (0x%s) = %d\n", RequestId(pfc),
                      static_cast<int>(decoder->lineLength + 2), decoder->line,
                      static_cast<int>(decoder->left));
        decoder->state = FINISHED;
        return CHUNKS_BAD;
    }
    if (decoder->left == 0) {
        decoder->state = FINISHED;
        return CHUNKS_DONE;
    }
    decoder->state = CONTENT;
    return CHUNKS_MORE;
}

}  // namespace

ChunkResult ChunkDecode(ChunkDecoder* decoder, HTTP_FILTER_CONTEXT* pfc, uint8_t* data,
                        uint32_t length, uint32_t* decoded) {
    uint32_t read = 0;
    uint32_t write = 0;
    ChunkResult result = decoder->state == FINISHED ? CHUNKS_BAD : CHUNKS_MORE;
    const uint64_t start = decoder->position;
    const uint64_t total = start + length;
    while (read < length && result == CHUNKS_MORE) {
        if (decoder->state == CONTENT) {
            uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(decoder->left, length - read));
            memmove(data + write, data + read, n);
            write += n;
            read += n;
            decoder->left -= n;
            if (decoder->left == 0) decoder->state = CONTENT_END;
            continue;
        }
        const uint8_t c = data[read++];
        if (decoder->state <= EXTENSION && InLine(c)) {
            if (decoder->lineLength < sizeof(decoder->line) - 1) {
                decoder->line[decoder->lineLength] = static_cast<char>(c);
            }
            decoder->lineLength++;
        }
        int digit = 0;
        switch (decoder->state) {
            case SIZE:
                if (StrHexDigit(static_cast<char>(c), &digit)) {
                    if (decoder->significant || c != '0') decoder->significant++;
                    if (decoder->significant <= 16) decoder->left = decoder->left * 16 + digit;
                    break;
                }
                if (decoder->lineLength == (InLine(c) ? 1u : 0u)) {  // no digits
                    result = Malformed(decoder, pfc, total);
                    break;
                }
                decoder->state = BLANKS;
                [[fallthrough]];
            case BLANKS:
                if (IsBlank(c)) break;
                if (c == ';') {
                    decoder->state = EXTENSION;
                    break;
                }
                result = EndOfLine(decoder, pfc, c, total);
                break;
            case EXTENSION:
                if (!InLine(c)) result = EndOfLine(decoder, pfc, c, total);
                break;
            case LINE_END_LF:
            case LINE_END_CR:
                if (c == (decoder->state == LINE_END_LF ? '\n' : '\r')) {
                    result = LineEnded(decoder, pfc);
                } else {
                    result = Malformed(decoder, pfc, total);
                }
                break;
            case CONTENT_END:
            case CONTENT_END_LF:
                if (c == '\n') {  // the next size line begins
                    decoder->state = SIZE;
                    decoder->significant = 0;
                    decoder->left = 0;
                    decoder->lineLength = 0;
                    decoder->lineStart = start + read;
                } else if (c == '\r' && decoder->state == CONTENT_END) {
                    decoder->state = CONTENT_END_LF;
                } else {
                    decoder->lineStart = start + read - 1;
                    decoder->lineLength = 0;
                    result = Malformed(decoder, pfc, total);
                }
                break;
            default:
                break;
        }
    }
    decoder->position = start + read;
    *decoded = write;
    return result;
}

int ChunkDecodeFinished(const ChunkDecoder* decoder) {
    return decoder && decoder->state == FINISHED;
}

int DechunkBody(HTTP_FILTER_CONTEXT* pfc, DataBuffer* body) {
    REQUEST_DEBUG("%.8X: Dechunking file...\n", RequestId(pfc));
    ChunkDecoder decoder = {};
    uint32_t decoded = 0;
    ChunkResult result = ChunkDecode(&decoder, pfc, body->data, body->length, &decoded);
    // A body that stops inside a size line has that line reported like any other faulty one.
    if (result == CHUNKS_MORE && decoder.state <= LINE_END_CR)
        ReportLine(&decoder, pfc, body->length);
    REQUEST_DEBUG("%.8X: Dechunked (%d to %d)...\n", RequestId(pfc), static_cast<int>(body->length),
                  static_cast<int>(decoded));
    body->length = decoded;
    return result == CHUNKS_DONE;
}
