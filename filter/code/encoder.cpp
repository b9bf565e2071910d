// The coding table and the driving of a coding's engine: the framing around its output and the
// counts of what it did stay here, apart from the engine.
#include "code/encoder.h"

#include <algorithm>
#include <cstring>

#include "basalt.h"
#include "base/host.h"
#include "code/keptpool.h"

EncoderRecord EncoderTable[ENCODER_COUNT];

namespace {

// One row per coding, in EncoderIndex order ("none" has none). gzip and deflate keep their one
// deflate level; br and zstd have a level of their own.
constexpr CodingRow kCodings[] = {
    {ENCODER_GZIP, "gzip", "x-gzip", FRAMING_GZIP, &ZlibCodec, &WholeBodyCodec,
     &CodingControls::level, 9, 12},
    {ENCODER_DEFLATE, "deflate", nullptr, FRAMING_NONE, &ZlibCodec, &WholeBodyCodec,
     &CodingControls::level, 9, 12},
    {ENCODER_BROTLI, "br", nullptr, FRAMING_NONE, &BrotliCodec, &BrotliWholeCodec,
     &CodingControls::brotliQuality, 11, 11},
    {ENCODER_ZSTD, "zstd", nullptr, FRAMING_NONE, &ZstdCodec, &ZstdWholeCodec,
     &CodingControls::zstdLevel, 19, 19},
};
static_assert(sizeof(kCodings) / sizeof(kCodings[0]) == ENCODER_NONE, "one row per coding");

// Deflate's window and memory level when no request names them: zlib's largest.
constexpr int32_t kBestWindowBits = 15;
constexpr int32_t kBestMemLevel = 9;

constexpr uint64_t kLargestBuffer = 0xFFFFFFFFu;

// Adds to an int32 count modulo 2^32 (the counts are defined to wrap).
void AddWrapping(int32_t* count, uint64_t amount) {
    *count = static_cast<int32_t>(static_cast<uint32_t>(*count) + static_cast<uint32_t>(amount));
}

// Host memory for an output buffer; NULL (after the debug line) when the size does not fit a
// DWORD or the host has none left.
uint8_t* AllocOutput(HTTP_FILTER_CONTEXT* pfc, uint64_t size) {
    uint8_t* data = nullptr;
    if (size <= kLargestBuffer) data = AllocRequestMemory(pfc, static_cast<uint32_t>(size));
    if (data == nullptr) {
        REQUEST_DEBUG("%.8X: Unable to alloc data (%d)\n", RequestId(pfc), static_cast<int>(size));
    }
    return data;
}

// An engine's memory: the request's.
uint8_t* AllocForCodec(void* owner, uint64_t size) {
    return AllocOutput(static_cast<HTTP_FILTER_CONTEXT*>(owner), size);
}

// Framing buffers come from the engine's memory, so a coding without a request needs no host.
uint8_t* AllocFraming(CodingStream* coding, uint64_t size) {
    const CodecMemory& memory = coding->codec.memory;
    return size <= kLargestBuffer ? memory.alloc(memory.owner, size) : nullptr;
}

CodecParameters ParametersOf(const CodingRow* row, const CodingControls& controls) {
    return {controls.*(row->level), controls.windowBits, controls.memLevel, controls.strategy};
}

// Readies a stream for an engine, keeping its memory, label and length. An engine still running
// is freed first.
void PrepareStream(CodingStream* coding, const Codec* codec, const CodecParameters& parameters) {
    CodecStream* stream = &coding->codec;
    if (stream->codec != nullptr) stream->codec->free(stream);
    stream->codec = codec;
    stream->parameters = parameters;
}

// Starts the prepared engine; *prefix receives the framing's prefix.
int StartCoding(CodingStream* coding, CodingFraming framing, DataBuffer* prefix) {
    *prefix = DataBuffer{};
    const uint32_t size = FramingPrefixSize(framing);
    uint8_t* header = size > 0 ? AllocFraming(coding, size) : nullptr;
    if (size > 0 && header == nullptr) return 0;
    CodecStream* stream = &coding->codec;
    if (!stream->codec->start(stream)) return 0;
    if (size > 0) {
        PutFramingPrefix(framing, header);
        *prefix = DataBuffer{header, size, size};
        AddWrapping(&coding->bytesOut, size);
    }
    return 1;
}

// Codes the descriptor's bytes and replaces the descriptor by one for the coded bytes.
int CompressBlock(CodingStream* coding, CodingFraming framing, CodecFlush flush, DataBuffer* data) {
    CodecStream* stream = &coding->codec;
    DataBuffer coded = {};
    const double start = TimerSeconds();
    const int ok = stream->codec->code(stream, data->data, data->length, flush, &coded);
    coding->seconds += TimerSeconds() - start;
    if (!ok) return 0;
    coding->crc = FramingCheck(framing, coding->crc, data->data, data->length);
    AddWrapping(&coding->bytesIn, data->length);
    AddWrapping(&coding->bytesOut, coded.length);
    *data = coded;
    return 1;
}

// Ends the stream: its last bytes, then the framing's suffix.
int FinishCoding(CodingStream* coding, CodingFraming framing, DataBuffer* suffix) {
    *suffix = DataBuffer{};
    CodecStream* stream = &coding->codec;
    DataBuffer last = {};
    const double start = TimerSeconds();
    const int ok = stream->codec->finish(stream, &last);
    coding->seconds += TimerSeconds() - start;
    if (!ok) return 0;
    AddWrapping(&coding->bytesOut, last.length);
    const uint32_t size = FramingSuffixSize(framing);
    if (size == 0) {
        *suffix = last;
        return 1;
    }
    const uint64_t total = static_cast<uint64_t>(last.length) + size;
    uint8_t* joined = AllocFraming(coding, total);
    if (joined == nullptr) return 0;
    if (last.length > 0) std::memcpy(joined, last.data, last.length);
    PutFramingSuffix(framing, joined + last.length, coding->crc,
                     static_cast<uint32_t>(coding->bytesIn));
    AddWrapping(&coding->bytesOut, size);
    *suffix = DataBuffer{joined, static_cast<uint32_t>(total), static_cast<uint32_t>(total)};
    return 1;
}

void FreeStream(CodingStream* coding) {
    CodecStream* stream = &coding->codec;
    if (stream->codec != nullptr) stream->codec->free(stream);
}

// Codes a whole body with the prepared engine: prefix, data and suffix in one buffer.
int CodeWhole(CodingStream* coding, CodingFraming framing, DataBuffer* body) {
    const uint32_t original = body->length;
    DataBuffer prefix = {};
    if (!StartCoding(coding, framing, &prefix)) return 0;
    DataBuffer coded = *body;
    if (!CompressBlock(coding, framing, CODEC_FLUSH_LAST, &coded)) {
        FreeStream(coding);
        return 0;
    }
    if (coded.length > original && DebugActive()) {
        DebugPrint("%.8X: Compressed buffer larger than original (%d > %d)\n", coding->codec.label,
                   static_cast<int>(coded.length), static_cast<int>(original));
    }
    DataBuffer suffix = {};
    if (!FinishCoding(coding, framing, &suffix)) return 0;

    if (prefix.length == 0 && suffix.length == 0) {
        *body = coded;
        return 1;
    }
    const uint64_t total = static_cast<uint64_t>(prefix.length) + coded.length + suffix.length;
    uint8_t* joined = AllocFraming(coding, total);
    if (joined == nullptr) return 0;
    std::memcpy(joined, prefix.data, prefix.length);
    std::memcpy(joined + prefix.length, coded.data, coded.length);
    std::memcpy(joined + prefix.length + coded.length, suffix.data, suffix.length);
    *body = DataBuffer{joined, static_cast<uint32_t>(total), static_cast<uint32_t>(total)};
    return 1;
}

// Codes a body held whole in the row's coding: with the whole-body engine where it honours the
// parameters, else (or when it fails) with the streaming engine, at no more than its highest
// level. The caller set the stream's memory, label and length. On failure the counts are as they
// were and *body is unchanged.
int CodeHeldBody(const CodingRow* row, const CodecParameters& parameters, CodingStream* coding,
                 DataBuffer* body) {
    // What a failed attempt counted is not the body's.
    const CodingStream before = *coding;
    const auto restore = [&] {
        coding->crc = before.crc;
        coding->bytesIn = before.bytesIn;
        coding->bytesOut = before.bytesOut;
    };
    const CodecChoice choice = {row->streaming, row->wholeBody, 1, parameters};
    const Codec* codec = ChooseCodec(&choice);
    if (codec != row->streaming) {
        PrepareStream(coding, codec, parameters);
        if (CodeWhole(coding, row->framing, body)) return 1;
        if (DebugActive()) {
            DebugPrint("%.8X: Whole-body engine failed, coding block by block\n",
                       coding->codec.label);
        }
        restore();
    }
    CodecParameters streaming = parameters;
    streaming.level = std::min(parameters.level, row->streamingBest);
    PrepareStream(coding, row->streaming, streaming);
    if (CodeWhole(coding, row->framing, body)) return 1;
    restore();
    return 0;
}

const CodingRow* RowOf(const RequestContext* context) {
    return context->negotiation.encoder->row;
}

// Readies the request's stream for the coding's streaming engine.
void PrepareRequestStream(RequestContext* context, HTTP_FILTER_CONTEXT* pfc) {
    CodecStream* stream = &context->coding.codec;
    stream->memory = CodecMemory{AllocForCodec, pfc};
    stream->label = RequestId(pfc);
    // A Streamed body's length is known only when the host announced one.
    stream->length =
        context->delivery.streamed ? context->contentLength : context->coding.knownLength;
    const CodingRow* row = RowOf(context);
    PrepareStream(&context->coding, row->streaming, ParametersOf(row, context->controls));
}

int CodingInit(RequestContext* context, HTTP_FILTER_CONTEXT* pfc, DataBuffer* prefix) {
    PrepareRequestStream(context, pfc);
    return StartCoding(&context->coding, RowOf(context)->framing, prefix);
}

int CodingCompress(RequestContext* context, HTTP_FILTER_CONTEXT*, DataBuffer* data) {
    const CodecFlush flush = context->delivery.streamed ? CODEC_FLUSH_SYNC : CODEC_FLUSH_LAST;
    return CompressBlock(&context->coding, RowOf(context)->framing, flush, data);
}

int CodingFinish(RequestContext* context, HTTP_FILTER_CONTEXT*, DataBuffer* suffix) {
    return FinishCoding(&context->coding, RowOf(context)->framing, suffix);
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

int EndCoding(RequestContext* context, HTTP_FILTER_CONTEXT* pfc) {
    BASALT_CHECK(context);
    (void)pfc;  // names the request; the engine's own debug lines carry its label
    FreeStream(&context->coding);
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
    record->row = nullptr;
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
    for (const CodingRow& row : kCodings) {
        RegisterEncoder(row.index, row.name, CodingInit, CodingCompress, CodingFinish);
        EncoderTable[row.index].row = &row;
    }
    RegisterEncoder(ENCODER_NONE, "none", nullptr, nullptr, nullptr);
}

int EncoderNamed(const EncoderRecord* record, const char* token, size_t length) {
    BASALT_CHECK(record);
    const auto is = [&](const char* name) {
        return name != nullptr && length == strlen(name) && StrEqualNoCaseN(token, name, length);
    };
    return is(record->name) || (record->row != nullptr && is(record->row->alias));
}

int CompressInOneStep(RequestContext* context, HTTP_FILTER_CONTEXT* pfc, DataBuffer* body) {
    BASALT_CHECK(context);
    BASALT_CHECK(pfc);
    BASALT_CHECK(body);
    const EncoderRecord* encoder = context->negotiation.encoder;
    if (encoder == nullptr || encoder->row == nullptr) return 0;
    context->coding.knownLength = body->length;
    PrepareRequestStream(context, pfc);
    CodingTurnBegin();
    const int ok = CodeHeldBody(encoder->row, ParametersOf(encoder->row, context->controls),
                                &context->coding, body);
    CodingTurnEnd();
    return ok;
}

int CodeWholeBody(int32_t coding, int32_t level, const uint8_t* data, uint32_t length,
                  CodecMemory memory, DataBuffer* out) {
    BASALT_CHECK(out);
    BASALT_CHECK(reinterpret_cast<const void*>(memory.alloc));
    if (length > 0) BASALT_CHECK(data);
    *out = DataBuffer{};
    if (coding < 0 || coding >= ENCODER_NONE) return 0;
    const CodingRow* row = &kCodings[coding];
    if (level < 0 || level > row->wholeBest) return 0;
    CodingStream stream = {};
    stream.codec.memory = memory;
    stream.codec.length = length;
    stream.knownLength = length;
    // The engines only read their input.
    DataBuffer body = {const_cast<uint8_t*>(data), length, length};
    const int ok = CodeHeldBody(row, {level, kBestWindowBits, kBestMemLevel, 0}, &stream, &body);
    FreeStream(&stream);
    if (ok) *out = body;
    return ok;
}

int32_t BestCodingLevel(int32_t coding) {
    if (coding < 0 || coding >= ENCODER_NONE) return 0;
    const CodingRow& row = kCodings[coding];
    const CodecParameters best = {row.wholeBest, kBestWindowBits, kBestMemLevel, 0};
    const CodecChoice choice = {row.streaming, row.wholeBody, 1, best};
    return ChooseCodec(&choice) != row.streaming ? row.wholeBest : row.streamingBest;
}
