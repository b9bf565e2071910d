// The whole-body engine over libdeflate. A call takes a compressor of its level
// from the kept pool (code/keptpool.h) and gives it back when done, so a
// compressor is owned by exactly one of: the call using it, or the pool.
#include "code/wholebody.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "basalt.h"
#include "code/codec.h"
#include "code/encoder.h"
#include "code/framing.h"
#include "code/keptpool.h"

#ifndef TARVEX_ZLIB_ONLY
#include <libdeflate.h>
#endif

namespace {

constexpr int32_t kLowestLevel = 1;
constexpr int32_t kHighestLevel = 12;
constexpr int32_t kWholeBodyWindowBits = 15;  // libdeflate's window is fixed at 32 KB
constexpr int32_t kZlibDefaultMemLevel = 8;

}  // namespace

int32_t ChooseDeflateEngine(const DeflateEngineInputs* inputs) {
    BASALT_CHECK(inputs);
    const bool honoured = inputs->level >= kLowestLevel && inputs->level <= kHighestLevel &&
                          inputs->windowBits == kWholeBodyWindowBits &&
                          inputs->memLevel >= kZlibDefaultMemLevel && inputs->strategy == 0;
    const bool whole = inputs->wholeBody && !inputs->streamed;
    return !inputs->zlibOnly && whole && honoured ? DEFLATE_ENGINE_WHOLE_BODY : DEFLATE_ENGINE_ZLIB;
}

namespace {

// The codec over the calls below: one last block of a length known at the start, raw deflate.
int WholeBodyHonours(const CodecParameters* parameters) {
    const DeflateEngineInputs inputs = {1,
                                        0,
                                        parameters->level,
                                        parameters->windowBits,
                                        parameters->memLevel,
                                        parameters->strategy,
                                        !WholeBodyEngineBuilt()};
    return ChooseDeflateEngine(&inputs) == DEFLATE_ENGINE_WHOLE_BODY;
}

int WholeBodyRaw(const CodecStream* s, const uint8_t* input, uint32_t length, uint8_t* output,
                 uint32_t room, uint32_t* produced) {
    return WholeBodyCompress(ENCODER_DEFLATE, s->parameters.level, input, length, output, room,
                             produced);
}

int WholeBodyCode(CodecStream* s, const uint8_t* input, uint32_t length, CodecFlush flush,
                  DataBuffer* out) {
    uint32_t bound = 0;
    if (!WholeBodyOutputBound(ENCODER_DEFLATE, length, &bound)) return 0;
    return CodecWholeBlock(s, WholeBodyRaw, bound, input, length, flush, out);
}

}  // namespace

extern const Codec WholeBodyCodec = {"whole-body",  WholeBodyHonours, CodecWholeStart,
                                     WholeBodyCode, CodecWholeFinish, CodecWholeFree};

#ifdef TARVEX_ZLIB_ONLY

int WholeBodyEngineBuilt() {
    return 0;
}

int WholeBodyOutputBound(int32_t, uint32_t, uint32_t* bound) {
    BASALT_CHECK(bound);
    *bound = 0;
    return 0;
}

int WholeBodyCompress(int32_t, int32_t, const uint8_t*, uint32_t, uint8_t*, uint32_t,
                      uint32_t* produced) {
    BASALT_CHECK(produced);
    *produced = 0;
    return 0;
}

void WholeBodyGetStats(WholeBodyStats* stats) {
    BASALT_CHECK(stats);
    *stats = WholeBodyStats{};
}

#else

namespace {

std::atomic<int64_t> gCompressorsLive{0};
std::atomic<int64_t> gCompressorsCreated{0};

void DestroyCompressor(void* compressor) {
    libdeflate_free_compressor(static_cast<libdeflate_compressor*>(compressor));
    gCompressorsLive.fetch_sub(1, std::memory_order_relaxed);
}

// Idle compressors of every level, for whichever thread compresses next.
constinit KeptPool gCompressors{DestroyCompressor};

// A compressor for level, idle or new; null when no memory is left.
libdeflate_compressor* TakeCompressor(int32_t level) {
    auto* compressor = static_cast<libdeflate_compressor*>(KeptPoolTake(&gCompressors, level));
    if (compressor != nullptr) return compressor;
    compressor = libdeflate_alloc_compressor(level);
    if (compressor != nullptr) {
        gCompressorsLive.fetch_add(1, std::memory_order_relaxed);
        gCompressorsCreated.fetch_add(1, std::memory_order_relaxed);
    }
    return compressor;
}

// The gzip framing around the deflate data, in bytes before and after it.
struct Framing {
    uint32_t before;
    uint32_t after;
};

int FramingOf(int32_t coding, Framing* framing) {
    const CodingFraming kind = coding == ENCODER_GZIP ? FRAMING_GZIP : FRAMING_NONE;
    *framing = Framing{FramingPrefixSize(kind), FramingSuffixSize(kind)};
    return coding == ENCODER_GZIP || coding == ENCODER_DEFLATE;
}

}  // namespace

int WholeBodyEngineBuilt() {
    return 1;
}

int WholeBodyOutputBound(int32_t coding, uint32_t length, uint32_t* bound) {
    BASALT_CHECK(bound);
    *bound = 0;
    Framing framing;
    if (!FramingOf(coding, &framing)) return 0;
    // A null compressor asks for the bound over every level.
    const uint64_t total =
        static_cast<uint64_t>(libdeflate_deflate_compress_bound(nullptr, length)) + framing.before +
        framing.after;
    if (total > UINT32_MAX) return 0;
    *bound = static_cast<uint32_t>(total);
    return 1;
}

int WholeBodyCompress(int32_t coding, int32_t level, const uint8_t* input, uint32_t length,
                      uint8_t* output, uint32_t outputSize, uint32_t* produced) {
    BASALT_CHECK(produced);
    *produced = 0;
    if (length > 0) BASALT_CHECK(input);
    if (outputSize > 0) BASALT_CHECK(output);
    Framing framing;
    if (!FramingOf(coding, &framing) || level < kLowestLevel || level > kHighestLevel) return 0;
    if (outputSize < framing.before + framing.after) return 0;

    libdeflate_compressor* compressor = TakeCompressor(level);
    if (compressor == nullptr) return 0;
    const size_t coded =
        libdeflate_deflate_compress(compressor, input, length, output + framing.before,
                                    outputSize - framing.before - framing.after);
    KeptPoolGive(&gCompressors, compressor, level);
    // 0: the coded data did not fit (libdeflate writes no further than the room it was given).
    if (coded == 0) return 0;

    if (coding == ENCODER_GZIP) {
        PutFramingPrefix(FRAMING_GZIP, output);
        PutFramingSuffix(FRAMING_GZIP, output + framing.before + coded,
                         libdeflate_crc32(0, input, length), length);
    }
    *produced = static_cast<uint32_t>(coded + framing.before + framing.after);
    return 1;
}

void WholeBodyGetStats(WholeBodyStats* stats) {
    BASALT_CHECK(stats);
    stats->compressorsLive = gCompressorsLive.load(std::memory_order_relaxed);
    stats->compressorsCreated = gCompressorsCreated.load(std::memory_order_relaxed);
}

#endif
