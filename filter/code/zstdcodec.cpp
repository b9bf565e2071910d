// The zstd engine (RFC 8878): block by block, each CODEC_FLUSH_SYNC block flushed (ZSTD_e_flush)
// so the client can decode what it has, CODEC_FLUSH_LAST ending the frame (ZSTD_e_end); and a body
// held whole in one call through a compression context taken from the kept pool
// (code/keptpool.h) and reset per body. Frames carry zstd's content checksum.
//
// Window: a stream's parameters are zstd's own for its level and length (ZSTD_getCParams), the
// length taken as at most 32 KB, and the window, hash and chain tables held to 2^15 (deflate's
// window). Streams do not pledge their length: a host that sends another length than it announced
// must not make the frame fail. A body held whole is coded with the parameters of its length, in
// a context no other call uses meanwhile.
//
// Memory of one stream (ZSTD_sizeof_CStream after 1 MB in blocks of 64 KB, equal to
// ZSTD_estimateCStreamSize_usingCParams): level 3 at the bound (window 15, hash 15, chain 15):
// 497 KB, within twice zlib's 270 KB; zstd's own level 3 parameters for an unknown length
// (window 21) take 3,577 KB, for a window of 16 bits 841 KB.
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getCParams
#include <zstd.h>

#include <algorithm>
#include <cstdint>

#include "basalt.h"
#include "code/codec.h"
#include "code/keptpool.h"

namespace {

constexpr unsigned kStreamLog = 15;
// The finishing output's room (last block header and checksum); grown when it fills up.
constexpr uint32_t kFinishRoom = 64;

int LevelValid(int32_t level) {
    return level >= 1 && level <= 19;
}

uint64_t Room(uint32_t n) {
    return static_cast<uint64_t>(ZSTD_compressBound(n)) + kFinishRoom;
}

void ZstdFree(CodecStream* s) {
    if (s->zstd == nullptr) return;
    ZSTD_freeCCtx(s->zstd);
    s->zstd = nullptr;
}

// Sets the stream's parameters; 0 when zstd refuses one.
int SetStreamParameters(ZSTD_CCtx* context, int32_t level, int64_t length) {
    const uint64_t bound = uint64_t{1} << kStreamLog;
    const uint64_t size = length > 0 ? std::min(static_cast<uint64_t>(length), bound) : bound;
    ZSTD_compressionParameters p = ZSTD_getCParams(level, size, 0);
    const struct {
        ZSTD_cParameter parameter;
        int value;
    } settings[] = {
        {ZSTD_c_compressionLevel, level},
        {ZSTD_c_windowLog, static_cast<int>(std::min(p.windowLog, kStreamLog))},
        {ZSTD_c_hashLog, static_cast<int>(std::min(p.hashLog, kStreamLog))},
        {ZSTD_c_chainLog, static_cast<int>(std::min(p.chainLog, kStreamLog))},
        {ZSTD_c_searchLog, static_cast<int>(p.searchLog)},
        {ZSTD_c_minMatch, static_cast<int>(p.minMatch)},
        {ZSTD_c_targetLength, static_cast<int>(p.targetLength)},
        {ZSTD_c_strategy, static_cast<int>(p.strategy)},
        {ZSTD_c_checksumFlag, 1},
    };
    for (const auto& setting : settings) {
        if (ZSTD_isError(ZSTD_CCtx_setParameter(context, setting.parameter, setting.value))) {
            return 0;
        }
    }
    return 1;
}

int ZstdStart(CodecStream* s) {
    ZstdFree(s);
    s->output = DataBuffer{};
    s->largestBlock = 0;
    s->ended = 0;
    const int32_t level = s->parameters.level;
    ZSTD_CCtx* context = LevelValid(level) ? ZSTD_createCCtx() : nullptr;
    if (context != nullptr) s->zstd = context;
    if (context == nullptr || !SetStreamParameters(context, level, s->length)) {
        if (DebugActive()) DebugPrint("%.8X: Zstd init failed (%d)\n", s->label, level);
        ZstdFree(s);
        return 0;
    }
    return 1;
}

// The CodecRun of zstd: the last block ends the frame, every other is flushed.
int RunZstd(CodecStream* s, int last, const uint8_t* input, uint32_t n, DataBuffer* out) {
    if (s->zstd == nullptr) return 0;
    const ZSTD_EndDirective directive = last ? ZSTD_e_end : ZSTD_e_flush;
    ZSTD_inBuffer in = {input, n, 0};
    ZSTD_outBuffer coded = {out->data, out->size, 0};
    int ok = 1;
    for (;;) {
        const size_t left = ZSTD_compressStream2(s->zstd, &coded, &in, directive);
        if (ZSTD_isError(left)) {
            if (DebugActive()) {
                DebugPrint("%.8X: Zstd failed [%s]\n", s->label, ZSTD_getErrorName(left));
            }
            ok = 0;
            break;
        }
        // 0: the input is taken and everything flushed.
        if (left == 0 && in.pos == in.size) break;
        if (coded.pos == coded.size) {
            if (!CodecGrowOutput(s, static_cast<uint32_t>(coded.pos), out)) {
                ok = 0;
                break;
            }
            coded.dst = out->data;
            coded.size = out->size;
        }
    }
    out->length = static_cast<uint32_t>(coded.pos);
    return ok;
}

int ZstdCode(CodecStream* s, const uint8_t* input, uint32_t length, CodecFlush flush,
             DataBuffer* out) {
    return CodecStreamBlock(s, RunZstd, Room(length), input, length, flush, out);
}

int ZstdFinish(CodecStream* s, DataBuffer* out) {
    const int ok = CodecStreamFinish(s, RunZstd, kFinishRoom, out);
    ZstdFree(s);
    return ok;
}

void DestroyContext(void* context) {
    ZSTD_freeCCtx(static_cast<ZSTD_CCtx*>(context));
}

// Idle contexts for whole bodies, of one kind: each call resets the parameters.
constinit KeptPool gContexts{DestroyContext};
constexpr int32_t kContextKind = 0;

int ZstdWholeHonours(const CodecParameters* parameters) {
    return LevelValid(parameters->level);
}

int ZstdCompress(const CodecStream* s, const uint8_t* input, uint32_t length, uint8_t* output,
                 uint32_t room, uint32_t* produced) {
    auto* context = static_cast<ZSTD_CCtx*>(KeptPoolTake(&gContexts, kContextKind));
    if (context == nullptr) context = ZSTD_createCCtx();
    if (context == nullptr) return 0;
    // A reset drops the last body's parameters; the one call pledges this body's length, so the
    // window and tables fit it.
    size_t result = ZSTD_CCtx_reset(context, ZSTD_reset_session_and_parameters);
    if (!ZSTD_isError(result)) {
        result = ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, s->parameters.level);
    }
    if (!ZSTD_isError(result)) result = ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    if (!ZSTD_isError(result)) result = ZSTD_compress2(context, output, room, input, length);
    KeptPoolGive(&gContexts, context, kContextKind);
    if (ZSTD_isError(result)) {
        if (DebugActive()) {
            DebugPrint("%.8X: Zstd failed [%s]\n", s->label, ZSTD_getErrorName(result));
        }
        return 0;
    }
    *produced = static_cast<uint32_t>(result);
    return 1;
}

int ZstdWholeCode(CodecStream* s, const uint8_t* input, uint32_t length, CodecFlush flush,
                  DataBuffer* out) {
    return CodecWholeBlock(s, ZstdCompress, ZSTD_compressBound(length), input, length, flush, out);
}

}  // namespace

extern const Codec ZstdCodec = {"zstd", nullptr, ZstdStart, ZstdCode, ZstdFinish, ZstdFree};
extern const Codec ZstdWholeCodec = {"zstd whole-body", ZstdWholeHonours, CodecWholeStart,
                                     ZstdWholeCode,     CodecWholeFinish, CodecWholeFree};
