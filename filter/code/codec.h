// A codec: the engine of a content coding. It is fed bytes and returns bytes, and knows nothing of
// the request, the framing around its output or the counters; code/encoder.cpp drives it. A codec
// is one file that fills a Codec record, and the coding table (code/encoder.cpp) names it.
//
// A stream runs from a successful start until finish or free; free may be called at any time, and
// again, and on a stream that never started (all zero). Output buffers come from the stream's
// memory (in the filter, the request's, released with it); the codec never frees them. A block
// coded with CODEC_FLUSH_SYNC may reuse one buffer for every block: its output is valid until the
// next call.
#pragma once

#include <zlib.h>

#include <cstdint>

#include "base/buffer.h"

// The engines' own states, opaque here (brotli/encode.h, zstd.h).
struct BrotliEncoderStateStruct;
struct ZSTD_CCtx_s;

// Where a codec's output buffers come from: null when none is left.
struct CodecMemory {
    uint8_t* (*alloc)(void* owner, uint64_t size);
    void* owner;
};

// The settings a codec honours as far as it can. Only deflate's engines read the last three;
// brotli and zstd size their windows from the stream's length.
struct CodecParameters {
    int32_t level;       // deflate: zlib 1 to 9, the whole-body engine 1 to 12; brotli: quality 0
                         // to 11; zstd: 1 to 19
    int32_t windowBits;  // 9 to 15
    int32_t memLevel;    // 1 to 9
    int32_t strategy;    // 0 default, 1 filtered, 2 Huffman only
};

enum CodecFlush {
    CODEC_FLUSH_SYNC,  // everything so far decodable by the client; more blocks follow
    CODEC_FLUSH_LAST,  // the last block: the coded data is complete after it
};

struct Codec;

// One coding of one body. The caller sets codec, memory, parameters, length and label before
// start; the rest is the codec's.
struct CodecStream {
    const Codec* codec;
    CodecMemory memory;
    CodecParameters parameters;
    int64_t length;                    // bytes the stream will take in; 0 or less: not known
    unsigned label;                    // names the stream in debug lines
    z_stream zlib;                     // the zlib engine's state
    BrotliEncoderStateStruct* brotli;  // the brotli engine's state, or null
    ZSTD_CCtx_s* zstd;                 // the zstd engine's state, or null
    DataBuffer output;                 // the output reused by CODEC_FLUSH_SYNC blocks
    uint32_t largestBlock;             // the largest block coded, for the size of finish's output
    int32_t ended;                     // a CODEC_FLUSH_LAST block was coded
};

// The operations of a coding engine; 1 on success, 0 on failure. A failure means the coded data
// cannot be completed: the caller must not send what it has as if it were complete.
//   start: begins the stream (a stream still running is freed first).
//   code: codes length bytes at input; *out receives the coded bytes.
//   finish: ends the stream; *out receives its last bytes (none after a CODEC_FLUSH_LAST block).
//     The stream is freed whether it succeeds or not.
//   free: releases what the stream holds; nothing when it holds nothing.
//   honours: 1 when the codec serves a body held whole at these parameters (null: it serves every
//     body, block by block or whole).
struct Codec {
    const char* name;
    int (*honours)(const CodecParameters* parameters);
    int (*start)(CodecStream* stream);
    int (*code)(CodecStream* stream, const uint8_t* input, uint32_t length, CodecFlush flush,
                DataBuffer* out);
    int (*finish)(CodecStream* stream, DataBuffer* out);
    void (*free)(CodecStream* stream);
};

// The raw deflate engines (RFC 1951): zlib's, block by block with every flush, and the
// whole-body engine (code/wholebody.h), one CODEC_FLUSH_LAST block of a known length only.
extern const Codec ZlibCodec;
extern const Codec WholeBodyCodec;
// Brotli (RFC 7932) and Zstandard (RFC 8878), each block by block and for a body held whole
// (code/brotlicodec.cpp, code/zstdcodec.cpp).
extern const Codec BrotliCodec;
extern const Codec BrotliWholeCodec;
extern const Codec ZstdCodec;
extern const Codec ZstdWholeCodec;

// For the engines: an output buffer of size bytes from the stream's memory; null (after the debug
// line) when the size does not fit 32 bits or no memory is left.
uint8_t* CodecOutput(CodecStream* stream, uint64_t size);
// For the engines: moves the produced bytes of *out into a buffer half as large again (and 4 KB);
// 0 when none can be had (*out unchanged).
int CodecGrowOutput(CodecStream* stream, uint32_t produced, DataBuffer* out);

// For the streaming engines: codes length bytes into *out (data and size in; on success length =
// bytes produced, and data and size may describe a larger buffer); last: the stream ends after
// them, else they are flushed. 0 on failure, and when the stream is not running.
typedef int (*CodecRun)(CodecStream* stream, int last, const uint8_t* input, uint32_t length,
                        DataBuffer* out);
// The code operation over run: room bytes of output to begin with (a CODEC_FLUSH_SYNC block
// reuses the stream's buffer when it is large enough, and keeps the one it ends with).
int CodecStreamBlock(CodecStream* stream, CodecRun run, uint64_t room, const uint8_t* input,
                     uint32_t length, CodecFlush flush, DataBuffer* out);
// The finish operation over run, but for freeing the stream: its last bytes, in room bytes of
// output to begin with; none after a CODEC_FLUSH_LAST block.
int CodecStreamFinish(CodecStream* stream, CodecRun run, uint32_t room, DataBuffer* out);

// For the whole-body engines, which take one CODEC_FLUSH_LAST block of the length announced at
// start and keep nothing between calls:
//   CodecWholeStart: 1 when the length is known and the stream's codec honours its parameters.
//   CodecWholeBlock: the code operation: codes the block with compress into bound bytes from the
//     stream's memory (bound 0: too long to code).
//   CodecWholeFinish: no bytes; 1 when the block was coded. CodecWholeFree: nothing to free.
typedef int (*CodecCompress)(const CodecStream* stream, const uint8_t* input, uint32_t length,
                             uint8_t* output, uint32_t room, uint32_t* produced);
int CodecWholeStart(CodecStream* stream);
int CodecWholeBlock(CodecStream* stream, CodecCompress compress, uint64_t bound,
                    const uint8_t* input, uint32_t length, CodecFlush flush, DataBuffer* out);
int CodecWholeFinish(CodecStream* stream, DataBuffer* out);
void CodecWholeFree(CodecStream* stream);

// What decides the engine of one response: a coding's two engines and the body.
struct CodecChoice {
    const Codec* streaming;  // serves every body
    const Codec*
        wholeBody;  // faster for a body held whole, where it honours the parameters; or null
    int32_t whole;  // 1: the complete body is in memory and goes in one block
    CodecParameters parameters;
};

// wholeBody when the body is whole and it honours the parameters; streaming otherwise.
const Codec* ChooseCodec(const CodecChoice* choice);
