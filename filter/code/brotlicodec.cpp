// The brotli engine (RFC 7932): block by block, each CODEC_FLUSH_SYNC block flushed
// (BROTLI_OPERATION_FLUSH) so the client can decode what it has, CODEC_FLUSH_LAST ending the
// stream (BROTLI_OPERATION_FINISH); and a body held whole in one call (an encoder per body: 1.0.9
// cannot reset one for reuse).
//
// Memory: an encoder takes a dozen blocks of a few hundred KB (hasher, ring buffer, commands) and
// gives them back at its end. From the C library, blocks of that size are mapped afresh and
// faulted in for every body, which made a 100 KB page cost three times its coding (3 ms against
// 1.2 ms at quality 5); so the blocks an encoder frees stay with the freeing thread, up to
// kKeptBytes, for the next encoder of the same sizes. The coded bytes are the same either way.
// A host of many threads (Apache runs 64) keeps no more than kKeptTotal in all.
//
// Window: a stream's window (lgwin) grows only as far as its length needs when the length is
// known, and never beyond kStreamWindowBits (64 KB): at quality 5 and 6 a window of 64 KB or less
// also selects brotli's small hasher (768 KB; above it takes 1 MB and more). A body held whole
// gets the window of its length, up to brotli's 16 MB; it is coded by one call at a time per
// thread.
//
// Memory of one stream, counted through BrotliEncoderCreateInstance's alloc_func (1 MB of
// markup, window 64 KB): quality 5, blocks of 64 KB: 1,640 KB at its peak (hasher 768 KB,
// commands 512 KB, ring buffer 192 KB, output storage 128 KB); blocks of 4 KB: 787 KB;
// quality 3: 738 KB. zlib's stream at its defaults takes about 270 KB; brotli at quality 4 and
// above cannot come within twice that, whatever its window: its hasher alone is 768 KB.
#include <brotli/encode.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "basalt.h"
#include "code/codec.h"

namespace {

constexpr int kStreamWindowBits = 16;
// What a thread keeps of freed encoder blocks: quality 5 on a body of a few hundred KB.
constexpr size_t kKeptBytes = 4u << 20;
constexpr size_t kKeptBlocks = 64;
constexpr size_t kKeptTotal = 16u << 20;

// What all threads keep.
std::atomic<size_t> gKeptTotal{0};

// The freed blocks a thread keeps, freed when the thread ends. Each block carries its size in
// front of what the encoder sees.
struct KeptBlocks {
    std::vector<size_t*> blocks;
    size_t bytes = 0;
    KeptBlocks() { blocks.reserve(kKeptBlocks); }
    ~KeptBlocks() {
        for (size_t* block : blocks) std::free(block);
        gKeptTotal.fetch_sub(bytes, std::memory_order_relaxed);
    }
    KeptBlocks(const KeptBlocks&) = delete;
    KeptBlocks& operator=(const KeptBlocks&) = delete;
};

thread_local KeptBlocks tKept;

constexpr size_t kHeader = 2 * sizeof(size_t);  // keeps the encoder's blocks 16-byte aligned

void* TakeBlock(void*, size_t size) {
    std::vector<size_t*>& kept = tKept.blocks;
    for (size_t i = 0; i < kept.size(); i++) {
        if (kept[i][0] != size) continue;
        size_t* block = kept[i];
        kept[i] = kept.back();
        kept.pop_back();
        tKept.bytes -= size;
        gKeptTotal.fetch_sub(size, std::memory_order_relaxed);
        return block + kHeader / sizeof(size_t);
    }
    auto* block = static_cast<size_t*>(std::malloc(size + kHeader));
    if (block == nullptr) return nullptr;
    block[0] = size;
    return block + kHeader / sizeof(size_t);
}

void GiveBlock(void*, void* address) {
    if (address == nullptr) return;
    size_t* block = static_cast<size_t*>(address) - kHeader / sizeof(size_t);
    const size_t size = block[0];
    const bool roomHere = tKept.bytes + size <= kKeptBytes && tKept.blocks.size() < kKeptBlocks;
    // Counted before it is kept, so that threads giving blocks back at once never keep more
    // than kKeptTotal together.
    if (roomHere && gKeptTotal.fetch_add(size, std::memory_order_relaxed) + size <= kKeptTotal) {
        tKept.blocks.push_back(block);
        tKept.bytes += size;
        return;
    }
    if (roomHere) gKeptTotal.fetch_sub(size, std::memory_order_relaxed);
    std::free(block);
}

BrotliEncoderState* NewEncoder(int32_t quality, int windowBits, int64_t length) {
    BrotliEncoderState* state = BrotliEncoderCreateInstance(TakeBlock, GiveBlock, nullptr);
    if (state == nullptr) return nullptr;
    BrotliEncoderSetParameter(state, BROTLI_PARAM_QUALITY, static_cast<uint32_t>(quality));
    BrotliEncoderSetParameter(state, BROTLI_PARAM_LGWIN, static_cast<uint32_t>(windowBits));
    if (length > 0) {
        const int64_t hint = length < (int64_t{1} << 30) ? length : int64_t{1} << 30;
        BrotliEncoderSetParameter(state, BROTLI_PARAM_SIZE_HINT, static_cast<uint32_t>(hint));
    }
    return state;
}
// The finishing output's room; a larger one is taken when it fills up.
constexpr uint32_t kFinishRoom = 64;

int QualityValid(int32_t quality) {
    return quality >= BROTLI_MIN_QUALITY && quality <= BROTLI_MAX_QUALITY;
}

// The smallest window (lgwin) that holds length bytes (brotli's window is 2^lgwin - 16 bytes),
// no larger than cap; cap itself when the length is not known.
int WindowBitsFor(int64_t length, int cap) {
    if (length <= 0) return cap;
    int bits = BROTLI_MIN_WINDOW_BITS;
    while (bits < cap && (int64_t{1} << bits) - 16 < length) bits++;
    return bits;
}

// Room that always suffices for n bytes coded on their own (uncompressed meta-blocks at worst),
// and a little more for a flush.
uint64_t Room(uint32_t n) {
    return static_cast<uint64_t>(BrotliEncoderMaxCompressedSize(n)) + kFinishRoom;
}

void BrotliFree(CodecStream* s) {
    if (s->brotli == nullptr) return;
    BrotliEncoderDestroyInstance(s->brotli);
    s->brotli = nullptr;
}

int BrotliStart(CodecStream* s) {
    BrotliFree(s);
    s->output = DataBuffer{};
    s->largestBlock = 0;
    s->ended = 0;
    const int32_t quality = s->parameters.level;
    BrotliEncoderState* state =
        QualityValid(quality)
            ? NewEncoder(quality, WindowBitsFor(s->length, kStreamWindowBits), s->length)
            : nullptr;
    if (state == nullptr) {
        if (DebugActive()) DebugPrint("%.8X: Brotli init failed (%d)\n", s->label, quality);
        return 0;
    }
    s->brotli = state;
    return 1;
}

// The CodecRun of brotli: the last block finishes the stream, every other is flushed.
int RunBrotli(CodecStream* s, int last, const uint8_t* input, uint32_t n, DataBuffer* out) {
    if (s->brotli == nullptr) return 0;
    const BrotliEncoderOperation operation =
        last ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_FLUSH;
    size_t availableIn = n;
    const uint8_t* nextIn = input;
    size_t availableOut = out->size;
    uint8_t* nextOut = out->data;
    int ok = 1;
    for (;;) {
        if (!BrotliEncoderCompressStream(s->brotli, operation, &availableIn, &nextIn, &availableOut,
                                         &nextOut, nullptr)) {
            if (DebugActive()) DebugPrint("%.8X: Brotli failed\n", s->label);
            ok = 0;
            break;
        }
        // Complete once the input is taken and nothing waits for room.
        const bool done =
            availableIn == 0 && !BrotliEncoderHasMoreOutput(s->brotli) &&
            (operation != BROTLI_OPERATION_FINISH || BrotliEncoderIsFinished(s->brotli));
        if (done) break;
        if (availableOut == 0) {
            const uint32_t produced = out->size;
            if (!CodecGrowOutput(s, produced, out)) {
                ok = 0;
                break;
            }
            nextOut = out->data + produced;
            availableOut = out->size - produced;
        }
    }
    out->length = out->size - static_cast<uint32_t>(availableOut);
    return ok;
}

int BrotliCode(CodecStream* s, const uint8_t* input, uint32_t length, CodecFlush flush,
               DataBuffer* out) {
    return CodecStreamBlock(s, RunBrotli, Room(length), input, length, flush, out);
}

int BrotliFinish(CodecStream* s, DataBuffer* out) {
    const int ok = CodecStreamFinish(s, RunBrotli, kFinishRoom, out);
    BrotliFree(s);
    return ok;
}

// The whole-body engine: one CODEC_FLUSH_LAST block of the announced length.
int BrotliWholeHonours(const CodecParameters* parameters) {
    return QualityValid(parameters->level);
}

int BrotliCompress(const CodecStream* s, const uint8_t* input, uint32_t length, uint8_t* output,
                   uint32_t room, uint32_t* produced) {
    BrotliEncoderState* state =
        NewEncoder(s->parameters.level, WindowBitsFor(length, BROTLI_MAX_WINDOW_BITS), length);
    size_t availableIn = length;
    const uint8_t* nextIn = input;
    size_t availableOut = room;
    uint8_t* nextOut = output;
    // room is the bound of the whole coded body: one call finishes it.
    const int ok = state != nullptr &&
                   BrotliEncoderCompressStream(state, BROTLI_OPERATION_FINISH, &availableIn,
                                               &nextIn, &availableOut, &nextOut, nullptr) &&
                   BrotliEncoderIsFinished(state);
    if (state != nullptr) BrotliEncoderDestroyInstance(state);
    if (!ok) {
        if (DebugActive()) DebugPrint("%.8X: Brotli failed\n", s->label);
        return 0;
    }
    *produced = static_cast<uint32_t>(room - availableOut);
    return 1;
}

int BrotliWholeCode(CodecStream* s, const uint8_t* input, uint32_t length, CodecFlush flush,
                    DataBuffer* out) {
    return CodecWholeBlock(s, BrotliCompress, BrotliEncoderMaxCompressedSize(length), input, length,
                           flush, out);
}

}  // namespace

extern const Codec BrotliCodec = {"brotli",   nullptr,      BrotliStart,
                                  BrotliCode, BrotliFinish, BrotliFree};
extern const Codec BrotliWholeCodec = {"brotli whole-body", BrotliWholeHonours, CodecWholeStart,
                                       BrotliWholeCode,     CodecWholeFinish,   CodecWholeFree};
