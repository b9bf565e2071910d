// The whole-body deflate engine: compresses a body held complete in memory in
// one call with libdeflate, into gzip (RFC 1952) or raw deflate (RFC 1951)
// data. It is faster than zlib at the same level and compresses about as well
// (better on large bodies), but it has a fixed 32 KB window, no memory level or
// strategy and no partial flush, so it serves only bodies held whole at
// settings it honours; everything else stays with zlib (ChooseDeflateEngine).
// The filter reaches it as WholeBodyCodec (code/codec.h), which codes raw
// deflate and leaves the gzip framing to code/framing.h, as for zlib; the gzip
// coding of WholeBodyCompress writes the same framing, for its own callers.
//
// Ownership: the output buffer is the caller's (in the filter, AllocMem memory
// of the request); the engine never allocates or frees it. The compressor
// state (libdeflate 1.14: 200 KB at level 1, 650 KB at levels 2 to 9, more at
// the near-optimal levels 10 to 12, which zlib does not have) is kept in the
// pool of code/keptpool.h, one kind per level, and is the calling thread's for
// the duration of one call, so one call never shares it with another.
#pragma once

#include <cstdint>

constexpr int32_t DEFLATE_ENGINE_ZLIB = 0;
constexpr int32_t DEFLATE_ENGINE_WHOLE_BODY = 1;

// What decides the engine of one response.
struct DeflateEngineInputs {
    int32_t wholeBody;   // 1: the complete body is in memory (Queued, or Chunked once dechunked)
    int32_t streamed;    // 1: Streamed delivery, blocks compressed as they come
    int32_t level;       // deflate level of the response
    int32_t windowBits;  // deflate window bits of the response
    int32_t memLevel;    // deflate memory level of the response
    int32_t strategy;    // deflate strategy of the response (0 default)
    int32_t zlibOnly;    // 1: the build or the caller allows zlib only
};

// DEFLATE_ENGINE_WHOLE_BODY when the body is whole and not streamed, the level
// is 1 to 12 (a request's level is at most 9; 10 to 12 come from CodeWholeBody
// of code/encoder.h), the window 15 bits (libdeflate's fixed 32 KB), the memory level at
// least zlib's default (8) and the strategy the default; DEFLATE_ENGINE_ZLIB
// otherwise, and always when zlibOnly is 1.
int32_t ChooseDeflateEngine(const DeflateEngineInputs* inputs);

// 1 when this build has the whole-body engine; 0 in a build configured with
// TARVEX_ZLIB_ONLY, where WholeBodyOutputBound and WholeBodyCompress always
// fail. Callers pass its negation as zlibOnly.
int WholeBodyEngineBuilt();

// The output room that always suffices for a body of length bytes in the
// coding (ENCODER_GZIP or ENCODER_DEFLATE of encoder.h), framing included.
// Returns 0 for another coding, when the bound does not fit 32 bits, or when
// the engine is not built.
int WholeBodyOutputBound(int32_t coding, uint32_t length, uint32_t* bound);

// Compresses input[0, length) at level (1 to 12) into output[0, outputSize)
// in the coding; *produced receives the bytes written. Returns 0 (and writes
// nothing beyond outputSize) for a level or coding outside the ranges, when
// no compressor memory can be had, or when the coded data does not fit
// outputSize with the few bytes of working margin libdeflate keeps; that never
// happens with WholeBodyOutputBound's room.
int WholeBodyCompress(int32_t coding, int32_t level, const uint8_t* input, uint32_t length,
                      uint8_t* output, uint32_t outputSize, uint32_t* produced);

// Process-wide counts, for diagnostics and tests.
struct WholeBodyStats {
    int64_t compressorsLive;     // compressors held by calls or the pool now
    int64_t compressorsCreated;  // compressors made since start
};
void WholeBodyGetStats(WholeBodyStats* stats);
