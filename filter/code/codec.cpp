// The choice between a coding's engines, and the output buffers every engine takes.
#include "code/codec.h"

#include <cstring>

#include "basalt.h"

namespace {

// Sizes are worked out in 64 bits and then cast to uint32_t; one up to this limit survives the
// cast unchanged.
constexpr uint64_t kLargestBuffer = 0xFFFFFFFFu;

}  // namespace

const Codec* ChooseCodec(const CodecChoice* choice) {
    BASALT_CHECK(choice);
    const Codec* whole = choice->wholeBody;
    // A null honours counts as yes, so such an engine takes every whole body.
    if (choice->whole && whole != nullptr &&
        (whole->honours == nullptr || whole->honours(&choice->parameters))) {
        return whole;
    }
    return choice->streaming;
}

uint8_t* CodecOutput(CodecStream* stream, uint64_t size) {
    BASALT_CHECK(stream);
    uint8_t* data =
        size <= kLargestBuffer ? stream->memory.alloc(stream->memory.owner, size) : nullptr;
    if (data == nullptr && DebugActive()) {
        DebugPrint("%.8X: Unable to alloc data (%d)\n", stream->label, static_cast<int>(size));
    }
    return data;
}

namespace {

// The output of one block of at most size bytes.
int BlockOutput(CodecStream* stream, uint64_t size, CodecFlush flush, DataBuffer* out) {
    // A flushed block is written before the next one comes, so its output buffer serves them all:
    // a long stream needs no more memory than its largest block.
    if (flush == CODEC_FLUSH_SYNC && stream->output.data && stream->output.size >= size) {
        *out = {stream->output.data, 0, stream->output.size};
        return 1;
    }
    // The stream's own output is not updated here: run may still swap this buffer for a larger
    // one, so CodecStreamBlock records it afterwards.
    uint8_t* data = CodecOutput(stream, size);
    if (data == nullptr) return 0;
    *out = {data, 0, static_cast<uint32_t>(size)};
    return 1;
}

}  // namespace

int CodecGrowOutput(CodecStream* stream, uint32_t produced, DataBuffer* out) {
    BASALT_CHECK(out);
    // Summed in 64 bits so that it cannot wrap: 64 grows to 64 + 32 + 4096 = 4192, while
    // 3,000,000,000 gives 4,500,004,096, which CodecOutput refuses.
    const uint64_t size = static_cast<uint64_t>(out->size) + out->size / 2 + 4096;
    uint8_t* data = CodecOutput(stream, size);
    if (data == nullptr) return 0;
    // The old buffer is left to the stream's memory, not freed. out->length stays as it was; run
    // sets it when it ends.
    if (produced > 0) std::memcpy(data, out->data, produced);
    out->data = data;
    out->size = static_cast<uint32_t>(size);
    return 1;
}

int CodecWholeStart(CodecStream* stream) {
    BASALT_CHECK(stream);
    stream->ended = 0;
    const Codec* codec = stream->codec;
    // An empty body fails here, which sends CodeHeldBody on to the streaming engine.
    return stream->length > 0 && codec != nullptr &&
           (codec->honours == nullptr || codec->honours(&stream->parameters));
}

int CodecWholeBlock(CodecStream* stream, CodecCompress compress, uint64_t bound,
                    const uint8_t* input, uint32_t length, CodecFlush flush, DataBuffer* out) {
    BASALT_CHECK(stream);
    BASALT_CHECK(out);
    // The block must be the only one and exactly as long as announced, since compress codes the
    // complete body in one call.
    if (flush != CODEC_FLUSH_LAST || stream->ended || length != stream->length) return 0;
    if (bound == 0 || bound > kLargestBuffer) return 0;
    uint8_t* output = CodecOutput(stream, bound);
    if (output == nullptr) return 0;
    uint32_t produced = 0;
    if (!compress(stream, input, length, output, static_cast<uint32_t>(bound), &produced)) return 0;
    // Set only after success, so CodecWholeFinish reports failure when compress failed.
    stream->ended = 1;
    *out = DataBuffer{output, produced, static_cast<uint32_t>(bound)};
    return 1;
}

int CodecStreamBlock(CodecStream* stream, CodecRun run, uint64_t room, const uint8_t* input,
                     uint32_t length, CodecFlush flush, DataBuffer* out) {
    BASALT_CHECK(stream);
    BASALT_CHECK(out);
    if (stream->ended) return 0;
    const bool reuse = flush == CODEC_FLUSH_SYNC;
    DataBuffer result = {};
    if (!BlockOutput(stream, room, flush, &result)) return 0;
    const int ok = run(stream, !reuse, input, length, &result);
    // Kept even when run failed, because run may have replaced the buffer. The size kept is what
    // BlockOutput compares with the next block's room.
    if (reuse) stream->output = {result.data, 0, result.size};
    if (!ok) return 0;
    if (!reuse) stream->ended = 1;
    *out = result;
    return 1;
}

int CodecStreamFinish(CodecStream* stream, CodecRun run, uint32_t room, DataBuffer* out) {
    BASALT_CHECK(stream);
    BASALT_CHECK(out);
    *out = DataBuffer{};
    // The last block already completed the coded data; running the engine again would ask it to
    // finish twice.
    if (stream->ended) return 1;
    DataBuffer result = {CodecOutput(stream, room), 0, room};
    if (result.data == nullptr || !run(stream, 1, nullptr, 0, &result)) return 0;
    *out = result;
    return 1;
}

int CodecWholeFinish(CodecStream* stream, DataBuffer* out) {
    BASALT_CHECK(out);
    *out = DataBuffer{};
    // A stream that started but coded no block fails here, as its body was never produced.
    return stream->ended;
}

void CodecWholeFree(CodecStream*) {}
