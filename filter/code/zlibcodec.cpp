// The zlib engine: raw deflate block by block, flushed to a byte boundary after every block that
// is not the last, so the client can decode what it has.
//
// Output sizing: a block of n bytes gets n + trunc(n * 0.001 + 1) + 12 bytes of output room. That
// covers deflate's worst case at the usual parameters; with small memory levels incompressible data
// can need more, so a deflate call that fills its buffer continues in a larger one rather than
// leaving the coded data cut short.
#include <cstring>

#include "basalt.h"
#include "code/codec.h"
#include "code/encoder.h"
#include "code/zmemory.h"

namespace {

// The finishing output's first room; a larger block raises it.
constexpr uint32_t kFinishRoom = 8192;

const char* ZlibMessage(const z_stream* stream) {
    return stream->msg != nullptr ? stream->msg : "None";
}

// trunc(n * 0.001 + 1): the slack every output buffer has beyond its input.
uint64_t Slack(uint32_t n) {
    return static_cast<uint64_t>(n * 0.001 + 1.0);
}

void ZlibFree(CodecStream* s) {
    // zlib clears the state pointer when a stream ends or fails to start, and a fresh stream is all
    // zeroes, so this tells whether one is running.
    z_stream* stream = &s->zlib;
    if (stream->state == Z_NULL) return;
    stream->next_in = Z_NULL;
    stream->avail_in = 0;
    stream->next_out = Z_NULL;
    stream->avail_out = 0;
    const int result = deflateEnd(stream);
    if (result != Z_OK && DebugActive()) {
        DebugPrint("%.8X: Deflate end failed (%d) [%s]\n", s->label, result, ZlibMessage(stream));
    }
    ZMemoryDetach(stream);
}

int ZlibStart(CodecStream* s) {
    // A stream still running from an earlier start would otherwise be lost.
    ZlibFree(s);
    z_stream* stream = &s->zlib;
    std::memset(stream, 0, sizeof(*stream));
    s->output = DataBuffer{};
    s->largestBlock = kFinishRoom;
    s->ended = 0;
    int32_t windowBits = s->parameters.windowBits;
    int32_t memLevel = s->parameters.memLevel;
    FitDeflateState(s->length, &windowBits, &memLevel);
    ZMemoryAttach(stream, windowBits, memLevel);
    // Negative window bits: a raw deflate stream, no zlib header or checksum.
    const int result = deflateInit2(stream, s->parameters.level, Z_DEFLATED, -windowBits, memLevel,
                                    s->parameters.strategy);
    if (result != Z_OK) {
        if (DebugActive()) {
            DebugPrint("%.8X: Init failed (%d) [%s]\n", s->label, result, ZlibMessage(stream));
        }
        ZMemoryDetach(stream);
        return 0;
    }
    return 1;
}

// Moves the coded bytes into a larger buffer; 0 when none can be had.
int GrowOutput(CodecStream* s, DataBuffer* out) {
    z_stream* stream = &s->zlib;
    const uint32_t produced = out->size - stream->avail_out;
    if (!CodecGrowOutput(s, produced, out)) return 0;
    stream->next_out = out->data + produced;
    stream->avail_out = out->size - produced;
    return 1;
}

// Deflates n input bytes into *out (data and size in; on success length = bytes produced, and
// data and size may describe a larger buffer).
int RunDeflate(CodecStream* s, int flush, const uint8_t* input, uint32_t n, DataBuffer* out) {
    const int64_t usable = static_cast<int64_t>(out->size) - static_cast<int64_t>(Slack(n)) - 12;
    if (usable < static_cast<int64_t>(n)) {
        if (DebugActive()) {
            DebugPrint("%.8X: Output buffer too small [%d] (%d < %d)\n", s->label,
                       static_cast<int>(out->size), static_cast<int>(usable), static_cast<int>(n));
        }
        return 0;
    }
    if (n > s->largestBlock) s->largestBlock = n;

    z_stream* stream = &s->zlib;
    stream->next_in = const_cast<Bytef*>(input);
    stream->avail_in = n;
    stream->next_out = out->data;
    stream->avail_out = out->size;
    int ok = 1;
    for (;;) {
        const int result = deflate(stream, flush);
        // A sync flush is complete once all input is taken and the output did not fill up
        // (Z_BUF_ERROR then only says there was nothing left).
        const bool done = flush == Z_FINISH ? result == Z_STREAM_END
                                            : (result == Z_OK || result == Z_BUF_ERROR) &&
                                                  stream->avail_in == 0 && stream->avail_out > 0;
        if (done) break;
        if (result == Z_OK && stream->avail_out == 0) {
            if (GrowOutput(s, out)) continue;
        } else if (DebugActive()) {
            DebugPrint("%.8X: Deflate failed (%d) [%s]\n", s->label, result, ZlibMessage(stream));
        }
        ok = 0;
        break;
    }
    out->length = out->size - stream->avail_out;
    stream->next_in = Z_NULL;
    stream->avail_in = 0;
    return ok;
}

// Every block but the last sync-flushed.
int ZlibRun(CodecStream* s, int last, const uint8_t* input, uint32_t n, DataBuffer* out) {
    return RunDeflate(s, last ? Z_FINISH : Z_SYNC_FLUSH, input, n, out);
}

int ZlibCode(CodecStream* s, const uint8_t* input, uint32_t length, CodecFlush flush,
             DataBuffer* out) {
    const uint64_t size = static_cast<uint64_t>(length) + Slack(length) + 12;
    return CodecStreamBlock(s, ZlibRun, size, input, length, flush, out);
}

int ZlibFinish(CodecStream* s, DataBuffer* out) {
    const int ok = CodecStreamFinish(s, ZlibRun, s->largestBlock, out);
    ZlibFree(s);
    return ok;
}

}  // namespace

extern const Codec ZlibCodec = {"zlib", nullptr, ZlibStart, ZlibCode, ZlibFinish, ZlibFree};
