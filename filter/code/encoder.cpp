// The gzip and deflate codings over zlib's raw deflate, and the choice of the whole-body engine
// for a body held whole.
//
// Output sizing: a block of n bytes gets n + trunc(n * 0.001 + 1) + 12 bytes
// of output room (gzip: + 1,036). That covers deflate's worst case at the
// usual parameters; with small memory levels incompressible data can need
// more, so a deflate call that fills its buffer continues in a larger one
// rather than leaving the coded data cut short.
#include "code/encoder.h"

#include <cstring>

#include "basalt.h"
#include "base/host.h"
#include "code/wholebody.h"
#include "code/zmemory.h"

EncoderRecord EncoderTable[ENCODER_COUNT];

namespace {

constexpr uint64_t kLargestBuffer = 0xFFFFFFFFu;

const char* ZlibMessage(const z_stream* stream) {
    return stream->msg != nullptr ? stream->msg : "None";
}

// trunc(n * 0.001 + 1): the slack every output buffer has beyond its input.
uint64_t Slack(uint32_t n) {
    return static_cast<uint64_t>(n * 0.001 + 1.0);
}

// Adds to an int32 count modulo 2^32 (the counts are defined to wrap).
void AddWrapping(int32_t* count, uint64_t amount) {
    *count = static_cast<int32_t>(static_cast<uint32_t>(*count) + static_cast<uint32_t>(amount));
}

// Host memory for an output buffer; NULL (after the debug line) when the
// size does not fit a DWORD or the host has none left.
uint8_t* AllocOutput(HTTP_FILTER_CONTEXT* pfc, uint64_t size) {
    uint8_t* data = nullptr;
    if (size <= kLargestBuffer) data = AllocRequestMemory(pfc, static_cast<uint32_t>(size));
    if (data == nullptr) {
        REQUEST_DEBUG("%.8X: Unable to alloc data (%d)\n", RequestId(pfc), static_cast<int>(size));
    }
    return data;
}

void EndRunningDeflate(RequestContext* context, HTTP_FILTER_CONTEXT* pfc) {
    // zlib clears the state pointer when a stream ends or fails to start, and
    // a fresh context is all zeroes, so this tells whether one is running.
    if (context->coding.stream.state == Z_NULL) return;
    z_stream* stream = &context->coding.stream;
    stream->next_in = Z_NULL;
    stream->avail_in = 0;
    stream->next_out = Z_NULL;
    stream->avail_out = 0;
    const int result = deflateEnd(stream);
    if (result != Z_OK) {
        REQUEST_DEBUG("%.8X: Deflate end failed (%d) [%s]\n", RequestId(pfc), result,
                      ZlibMessage(stream));
    }
    ZMemoryDetach(stream);
}

int StartDeflate(RequestContext* context, HTTP_FILTER_CONTEXT* pfc) {
    // A stream still running from an earlier init would otherwise be lost.
    EndRunningDeflate(context, pfc);
    z_stream* stream = &context->coding.stream;
    std::memset(stream, 0, sizeof(*stream));
    int32_t windowBits = context->controls.windowBits;
    int32_t memLevel = context->controls.memLevel;
    // A Streamed body's length is known only when the host announced one.
    const int64_t length =
        context->delivery.streamed ? context->contentLength : context->coding.knownLength;
    FitDeflateState(length, &windowBits, &memLevel);
    ZMemoryAttach(stream, windowBits, memLevel);
    // Negative window bits: a raw deflate stream, no zlib header or checksum.
    const int result = deflateInit2(stream, context->controls.level, Z_DEFLATED, -windowBits,
                                    memLevel, context->controls.strategy);
    if (result != Z_OK) {
        REQUEST_DEBUG("%.8X: Init failed (%d) [%s]\n", RequestId(pfc), result, ZlibMessage(stream));
        ZMemoryDetach(stream);
        return 0;
    }
    return 1;
}

// Moves the coded bytes into a buffer half as large again (keeping tailRoom
// free at its end); 0 when none can be had.
int GrowOutput(HTTP_FILTER_CONTEXT* pfc, z_stream* stream, DataBuffer* out, uint32_t tailRoom) {
    const uint32_t produced = out->size - tailRoom - stream->avail_out;
    const uint64_t size = static_cast<uint64_t>(out->size) + out->size / 2 + 4096;
    uint8_t* data = AllocOutput(pfc, size);
    if (data == nullptr) return 0;
    std::memcpy(data, out->data, produced);
    out->data = data;
    out->size = static_cast<uint32_t>(size);
    stream->next_out = data + produced;
    stream->avail_out = out->size - tailRoom - produced;
    return 1;
}

// Deflates n input bytes into *out (data and size in; on success length =
// bytes produced, and data and size may describe a larger buffer). The last
// tailRoom bytes of the buffer stay free for the caller. A Streamed response
// is flushed to a byte boundary after each block (Z_SYNC_FLUSH) so the client
// can decode what it has; everything else is finished (Z_FINISH).
int RunDeflate(RequestContext* context, HTTP_FILTER_CONTEXT* pfc, int finishing,
               const uint8_t* input, uint32_t n, DataBuffer* out, uint32_t tailRoom) {
    const int64_t room = static_cast<int64_t>(out->size) - tailRoom;
    const int64_t usable = room - static_cast<int64_t>(Slack(n)) - 12;
    if (usable < static_cast<int64_t>(n)) {
        REQUEST_DEBUG("%.8X: Output buffer too small [%d] (%d < %d)\n", RequestId(pfc),
                      static_cast<int>(room), static_cast<int>(usable), static_cast<int>(n));
        return 0;
    }
    if (n > static_cast<uint32_t>(context->coding.largestBlock)) {
        context->coding.largestBlock = n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
    }

    z_stream* stream = &context->coding.stream;
    stream->next_in = const_cast<Bytef*>(input);
    stream->avail_in = n;
    stream->next_out = out->data;
    stream->avail_out = static_cast<uInt>(room);

    const double start = TimerSeconds();
    const int flush = context->delivery.streamed && !finishing ? Z_SYNC_FLUSH : Z_FINISH;
    int ok = 1;
    for (;;) {
        const int result = deflate(stream, flush);
        // A sync flush is complete once all input is taken and the output
        // did not fill up (Z_BUF_ERROR then only says there was nothing left).
        const bool done = flush == Z_FINISH ? result == Z_STREAM_END
                                            : (result == Z_OK || result == Z_BUF_ERROR) &&
                                                  stream->avail_in == 0 && stream->avail_out > 0;
        if (done) break;
        if (result == Z_OK && stream->avail_out == 0) {
            if (GrowOutput(pfc, stream, out, tailRoom)) continue;
        } else {
            REQUEST_DEBUG("%.8X: Deflate failed (%d) [%s]\n", RequestId(pfc), result,
                          ZlibMessage(stream));
        }
        ok = 0;
        break;
    }
    const uint32_t produced = out->size - tailRoom - stream->avail_out;
    stream->next_in = Z_NULL;
    stream->avail_in = 0;

    context->coding.seconds += TimerSeconds() - start;
    AddWrapping(&context->coding.bytesIn, n);
    AddWrapping(&context->coding.bytesOut, produced);
    out->length = produced;
    return ok;
}

// Compresses *data into a new buffer with extra bytes of room beyond the
// slack; the descriptor is replaced only on success.
int CompressBlock(RequestContext* context, HTTP_FILTER_CONTEXT* pfc, DataBuffer* data,
                  uint32_t extra) {
    const uint32_t n = data->length;
    const uint64_t size = static_cast<uint64_t>(n) + Slack(n) + extra;
    // A Streamed block is written before the next one comes, so its output buffer serves them
    // all: a long stream needs no more request memory than its largest block.
    DataBuffer* reused = context->delivery.streamed ? &context->coding.output : nullptr;
    DataBuffer result = {};
    if (reused && reused->data && reused->size >= size) {
        result = {reused->data, 0, reused->size};
    } else {
        uint8_t* output = AllocOutput(pfc, size);
        if (output == nullptr) return 0;
        result = {output, 0, static_cast<uint32_t>(size)};
    }
    const int ok = RunDeflate(context, pfc, 0, data->data, n, &result, 0);
    if (reused) *reused = {result.data, 0, result.size};
    if (!ok) return 0;
    *data = result;
    return 1;
}

int DeflateInit(RequestContext* context, HTTP_FILTER_CONTEXT* pfc, DataBuffer* prefix) {
    *prefix = DataBuffer{};
    return StartDeflate(context, pfc);
}

int DeflateCompress(RequestContext* context, HTTP_FILTER_CONTEXT* pfc, DataBuffer* data) {
    return CompressBlock(context, pfc, data, 12);
}

int DeflateFinish(RequestContext* context, HTTP_FILTER_CONTEXT* pfc, DataBuffer* suffix) {
    *suffix = DataBuffer{};
    int ok = 1;
    if (context->delivery.streamed) {
        const uint32_t size = static_cast<uint32_t>(context->coding.largestBlock);
        DataBuffer result = {AllocOutput(pfc, size), 0, size};
        ok = result.data != nullptr && RunDeflate(context, pfc, 1, nullptr, 0, &result, 0);
        if (ok) *suffix = result;
    }
    EndDeflate(context, pfc);
    return ok;
}

int GzipInit(RequestContext* context, HTTP_FILTER_CONTEXT* pfc, DataBuffer* prefix) {
    *prefix = DataBuffer{};
    uint8_t* header = AllocOutput(pfc, GZIP_HEADER_SIZE);
    if (header == nullptr || !StartDeflate(context, pfc)) return 0;
    std::memcpy(header, GZIP_HEADER, GZIP_HEADER_SIZE);
    *prefix = DataBuffer{header, GZIP_HEADER_SIZE, GZIP_HEADER_SIZE};
    AddWrapping(&context->coding.bytesOut, GZIP_HEADER_SIZE);
    return 1;
}

int GzipCompress(RequestContext* context, HTTP_FILTER_CONTEXT* pfc, DataBuffer* data) {
    const uint8_t* input = data->data;
    const uint32_t n = data->length;
    if (!CompressBlock(context, pfc, data, 1036)) return 0;
    context->coding.crc = static_cast<uint32_t>(crc32(context->coding.crc, input, n));
    return 1;
}

int GzipFinish(RequestContext* context, HTTP_FILTER_CONTEXT* pfc, DataBuffer* suffix) {
    *suffix = DataBuffer{};
    DataBuffer result = {};
    int ok = 1;
    if (context->delivery.streamed) {
        const uint64_t size =
            static_cast<uint64_t>(context->coding.largestBlock) + GZIP_TRAILER_SIZE;
        result = DataBuffer{AllocOutput(pfc, size), 0, static_cast<uint32_t>(size)};
        ok = result.data != nullptr &&
             RunDeflate(context, pfc, 1, nullptr, 0, &result, GZIP_TRAILER_SIZE);
    } else {
        result = DataBuffer{AllocOutput(pfc, GZIP_TRAILER_SIZE), 0, GZIP_TRAILER_SIZE};
        ok = result.data != nullptr;
    }
    if (ok) {
        PutGzipTrailer(result.data + result.length, context->coding.crc,
                       static_cast<uint32_t>(context->coding.bytesIn));
        result.length += GZIP_TRAILER_SIZE;
        *suffix = result;
        AddWrapping(&context->coding.bytesOut, GZIP_TRAILER_SIZE);
    }
    EndDeflate(context, pfc);
    return ok;
}

// The whole-body engine, when the response's settings allow it: 1 with *body describing the coded
// bytes, 0 (body untouched) when the caller must compress with zlib instead.
int CompressWithWholeBodyEngine(RequestContext* context, HTTP_FILTER_CONTEXT* pfc,
                                DataBuffer* body) {
    const CodingControls& controls = context->controls;
    const DeflateEngineInputs inputs = {1,
                                        context->delivery.streamed,
                                        controls.level,
                                        controls.windowBits,
                                        controls.memLevel,
                                        controls.strategy,
                                        !WholeBodyEngineBuilt()};
    if (ChooseDeflateEngine(&inputs) != DEFLATE_ENGINE_WHOLE_BODY) return 0;
    const int32_t coding = context->negotiation.encoder->index;
    const uint32_t n = body->length;
    uint32_t bound = 0;
    if (!WholeBodyOutputBound(coding, n, &bound)) return 0;
    uint8_t* output = AllocOutput(pfc, bound);
    if (output == nullptr) return 0;
    uint32_t produced = 0;
    const double start = TimerSeconds();
    const int ok =
        WholeBodyCompress(coding, controls.level, body->data, n, output, bound, &produced);
    context->coding.seconds += TimerSeconds() - start;
    if (!ok) {
        REQUEST_DEBUG("%.8X: Whole-body engine failed, compressing with zlib\n", RequestId(pfc));
        return 0;
    }
    AddWrapping(&context->coding.bytesIn, n);
    AddWrapping(&context->coding.bytesOut, produced);
    *body = DataBuffer{output, produced, bound};
    return 1;
}

}  // namespace

void FitDeflateState(int64_t length, int32_t* windowBits, int32_t* memLevel) {
    BASALT_CHECK(windowBits);
    BASALT_CHECK(memLevel);
    if (length <= 0) return;
    // Halve the window while the whole input still fits half of it, less the look-ahead deflate
    // keeps (262 bytes); the hash table shrinks with it. 9 is the smallest raw deflate window.
    while (*windowBits > 9 && length < (int64_t{1} << (*windowBits - 1)) - 262) {
        (*windowBits)--;
        if (*memLevel > 1) (*memLevel)--;
    }
}

void PutGzipTrailer(uint8_t* at, uint32_t crc, uint32_t inputSize) {
    // RFC 1952, section 2.3.1: CRC32, then ISIZE (the input size modulo 2^32).
    for (int i = 0; i < 4; i++) {
        at[i] = static_cast<uint8_t>(crc >> (8 * i));
        at[4 + i] = static_cast<uint8_t>(inputSize >> (8 * i));
    }
}

int EndDeflate(RequestContext* context, HTTP_FILTER_CONTEXT* pfc) {
    BASALT_CHECK(context);
    EndRunningDeflate(context, pfc);
    return 1;
}

void RegisterEncoder(int32_t index, const char* name, EncoderOperation init,
                     EncoderOperation compress, EncoderOperation finish) {
    BASALT_CHECK(name);
    if (index < 0 || index >= ENCODER_COUNT) {
        SetCheckLocation(__FILE__, __LINE__);
        FatalError("Compressed mode too great (%d > %d)\n", index, ENCODER_COUNT);
    }
    EncoderRecord* record = &EncoderTable[index];
    record->index = index;
    StrCopyN(record->name, name, ENCODER_NAME_SIZE);
    record->Files = 0;
    record->InBytes = 0;
    record->OutBytes = 0;
    record->TimeMS = 0;
    record->init = init;
    record->compress = compress;
    record->finish = finish;
}

void RegisterEncoders() {
    RegisterEncoder(ENCODER_DEFLATE, "deflate", DeflateInit, DeflateCompress, DeflateFinish);
    RegisterEncoder(ENCODER_GZIP, "gzip", GzipInit, GzipCompress, GzipFinish);
    RegisterEncoder(ENCODER_NONE, "none", nullptr, nullptr, nullptr);
}

int CompressInOneStep(RequestContext* context, HTTP_FILTER_CONTEXT* pfc, DataBuffer* body) {
    BASALT_CHECK(context);
    BASALT_CHECK(pfc);
    BASALT_CHECK(body);
    const EncoderRecord* encoder = context->negotiation.encoder;
    if (encoder == nullptr || encoder->init == nullptr) return 0;
    if (CompressWithWholeBodyEngine(context, pfc, body)) return 1;
    const uint32_t original = body->length;
    context->coding.knownLength = original;

    DataBuffer prefix = {};
    if (!encoder->init(context, pfc, &prefix)) return 0;
    DataBuffer coded = *body;
    if (!encoder->compress(context, pfc, &coded)) {
        EndDeflate(context, pfc);
        return 0;
    }
    if (coded.length > original) {
        REQUEST_DEBUG("%.8X: Compressed buffer larger than original (%d > %d)\n", RequestId(pfc),
                      static_cast<int>(coded.length), static_cast<int>(original));
    }
    DataBuffer suffix = {};
    if (!encoder->finish(context, pfc, &suffix)) return 0;

    if (prefix.length == 0 && suffix.length == 0) {
        *body = coded;
        return 1;
    }
    const uint64_t total = static_cast<uint64_t>(prefix.length) + coded.length + suffix.length;
    uint8_t* joined = AllocOutput(pfc, total);
    if (joined == nullptr) return 0;
    std::memcpy(joined, prefix.data, prefix.length);
    std::memcpy(joined + prefix.length, coded.data, coded.length);
    std::memcpy(joined + prefix.length + coded.length, suffix.data, suffix.length);
    *body = DataBuffer{joined, static_cast<uint32_t>(total), static_cast<uint32_t>(total)};
    return 1;
}
