// Removal of the chunk framing of a response body (RFC 9112, section 7.1), whole or block by
// block as the body arrives.
#pragma once

#include "base/request.h"
#include "isapi/httpfilter.h"

// Where a chunked body's decoding stands between blocks. Zeroed = at the start of a size line.
struct ChunkDecoder {
    uint32_t state;        // what the next byte is
    uint32_t significant;  // digits of the size so far, leading zeros left out
    uint64_t left;         // the size being read, then the chunk bytes still to come
    uint64_t position;     // body bytes taken so far (for the debug lines)
    uint64_t lineStart;    // where the current size line began
    char line[20];         // the start of the current size line, for the debug lines
    uint32_t lineLength;
};

enum ChunkResult {
    CHUNKS_MORE = 0,  // every byte taken; the body goes on
    CHUNKS_DONE = 1,  // the last chunk came; whatever follows it (trailer) is ignored
    CHUNKS_BAD = 2,   // malformed framing; decoding stops there
};

// Decodes the next block in place: on return data holds *decoded bytes of chunk content. A size
// line is hexadecimal digits (at most 8 significant, at most 2^31 - 1), optional blanks and
// ";" extensions, and CR LF (LF CR accepted); chunk content ends in CR LF or a bare LF. Once
// DONE or BAD is returned, further blocks give nothing. pfc names the request in debug lines.
ChunkResult ChunkDecode(ChunkDecoder* decoder, HTTP_FILTER_CONTEXT* pfc, uint8_t* data,
                        uint32_t length, uint32_t* decoded);

// 1 when decoding has ended (the last chunk came; a malformed body ends it too); 0 for a null
// decoder (nothing decoded yet).
int ChunkDecodeFinished(const ChunkDecoder* decoder);

// Removes the chunk framing of a whole held body in place. Returns 1 when the body ended with
// its last chunk, 0 when it is malformed or incomplete (the bytes of the chunks before the fault
// are kept).
int DechunkBody(HTTP_FILTER_CONTEXT* pfc, DataBuffer* body);
