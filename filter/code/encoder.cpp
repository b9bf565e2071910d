// The coding table and the driving of a coding's engine: the framing around its output and the
// counts of what it did stay here, apart from the engine.
#include "code/encoder.h"

#include <cstring>

#include "basalt.h"
#include "base/host.h"

EncoderRecord EncoderTable[ENCODER_COUNT];

namespace {

// One row per coding, in EncoderIndex order ("none" has none).
constexpr CodingRow kCodings[] = {
    {ENCODER_GZIP, "gzip", "x-gzip", FRAMING_GZIP, &ZlibCodec, &WholeBodyCodec},
    {ENCODER_DEFLATE, "deflate", nullptr, FRAMING_NONE, &ZlibCodec, &WholeBodyCodec},
};
static_assert(sizeof(kCodings) / sizeof(kCodings[0]) == ENCODER_NONE, "one row per coding");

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

CodingFraming FramingOf(const RequestContext* context) {
    return context->negotiation.encoder->row->framing;
}

// Readies the request's stream for an engine: the one chosen for a whole body when whole is 1, the
// streaming one otherwise. An engine still running is freed first.
void PrepareStream(RequestContext* context, HTTP_FILTER_CONTEXT* pfc, const Codec* codec) {
    CodecStream* stream = &context->coding.codec;
    if (stream->codec != nullptr) stream->codec->free(stream);
    stream->codec = codec;
    stream->memory = CodecMemory{AllocForCodec, pfc};
    const CodingControls& controls = context->controls;
    stream->parameters = {controls.level, controls.windowBits, controls.memLevel,
                          controls.strategy};
    // A Streamed body's length is known only when the host announced one.
    stream->length =
        context->delivery.streamed ? context->contentLength : context->coding.knownLength;
    stream->label = RequestId(pfc);
}

// Starts the prepared engine; *prefix receives the framing's prefix.
int StartCoding(RequestContext* context, HTTP_FILTER_CONTEXT* pfc, DataBuffer* prefix) {
    *prefix = DataBuffer{};
    const CodingFraming framing = FramingOf(context);
    const uint32_t size = FramingPrefixSize(framing);
    uint8_t* header = size > 0 ? AllocOutput(pfc, size) : nullptr;
    if (size > 0 && header == nullptr) return 0;
    CodecStream* stream = &context->coding.codec;
    if (!stream->codec->start(stream)) return 0;
    if (size > 0) {
        PutFramingPrefix(framing, header);
        *prefix = DataBuffer{header, size, size};
        AddWrapping(&context->coding.bytesOut, size);
    }
    return 1;
}

int CodingInit(RequestContext* context, HTTP_FILTER_CONTEXT* pfc, DataBuffer* prefix) {
    const CodingRow* row = context->negotiation.encoder->row;
    PrepareStream(context, pfc, row->streaming);
    return StartCoding(context, pfc, prefix);
}

int CodingCompress(RequestContext* context, HTTP_FILTER_CONTEXT*, DataBuffer* data) {
    CodecStream* stream = &context->coding.codec;
    const CodecFlush flush = context->delivery.streamed ? CODEC_FLUSH_SYNC : CODEC_FLUSH_LAST;
    DataBuffer coded = {};
    const double start = TimerSeconds();
    const int ok = stream->codec->code(stream, data->data, data->length, flush, &coded);
    context->coding.seconds += TimerSeconds() - start;
    if (!ok) return 0;
    context->coding.crc =
        FramingCheck(FramingOf(context), context->coding.crc, data->data, data->length);
    AddWrapping(&context->coding.bytesIn, data->length);
    AddWrapping(&context->coding.bytesOut, coded.length);
    *data = coded;
    return 1;
}

int CodingFinish(RequestContext* context, HTTP_FILTER_CONTEXT* pfc, DataBuffer* suffix) {
    *suffix = DataBuffer{};
    CodecStream* stream = &context->coding.codec;
    DataBuffer last = {};
    const double start = TimerSeconds();
    const int ok = stream->codec->finish(stream, &last);
    context->coding.seconds += TimerSeconds() - start;
    if (!ok) return 0;
    AddWrapping(&context->coding.bytesOut, last.length);
    const CodingFraming framing = FramingOf(context);
    const uint32_t size = FramingSuffixSize(framing);
    if (size == 0) {
        *suffix = last;
        return 1;
    }
    const uint64_t total = static_cast<uint64_t>(last.length) + size;
    uint8_t* joined = AllocOutput(pfc, total);
    if (joined == nullptr) return 0;
    if (last.length > 0) std::memcpy(joined, last.data, last.length);
    PutFramingSuffix(framing, joined + last.length, context->coding.crc,
                     static_cast<uint32_t>(context->coding.bytesIn));
    AddWrapping(&context->coding.bytesOut, size);
    *suffix = DataBuffer{joined, static_cast<uint32_t>(total), static_cast<uint32_t>(total)};
    return 1;
}

// Codes a whole body with the prepared engine: prefix, data and suffix in one buffer.
int CodeWhole(RequestContext* context, HTTP_FILTER_CONTEXT* pfc, DataBuffer* body) {
    const uint32_t original = body->length;
    DataBuffer prefix = {};
    if (!StartCoding(context, pfc, &prefix)) return 0;
    DataBuffer coded = *body;
    if (!CodingCompress(context, pfc, &coded)) {
        EndCoding(context, pfc);
        return 0;
    }
    if (coded.length > original) {
        REQUEST_DEBUG("%.8X: Compressed buffer larger than original (%d > %d)\n", RequestId(pfc),
                      static_cast<int>(coded.length), static_cast<int>(original));
    }
    DataBuffer suffix = {};
    if (!CodingFinish(context, pfc, &suffix)) return 0;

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
    CodecStream* stream = &context->coding.codec;
    if (stream->codec != nullptr) stream->codec->free(stream);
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
    const CodingRow* row = encoder->row;
    context->coding.knownLength = body->length;
    const CodingControls& controls = context->controls;
    const CodecChoice choice = {
        row->streaming,
        row->wholeBody,
        1,
        {controls.level, controls.windowBits, controls.memLevel, controls.strategy}};
    const Codec* codec = ChooseCodec(&choice);
    if (codec != row->streaming) {
        // What a failed attempt counted is not the response's.
        const CodingStream before = context->coding;
        PrepareStream(context, pfc, codec);
        if (CodeWhole(context, pfc, body)) return 1;
        REQUEST_DEBUG("%.8X: Whole-body engine failed, compressing with zlib\n", RequestId(pfc));
        context->coding.crc = before.crc;
        context->coding.bytesIn = before.bytesIn;
        context->coding.bytesOut = before.bytesOut;
    }
    PrepareStream(context, pfc, row->streaming);
    return CodeWhole(context, pfc, body);
}
