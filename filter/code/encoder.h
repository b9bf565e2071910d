// The content codings: "gzip" (RFC 1952) and "deflate" (raw RFC 1951 data, no
// zlib header or checksum), both made by zlib's raw deflate (a body held whole
// may be made by the whole-body engine instead, wholebody.h), and the "none"
// entry for requests no coding fits.
//
// Each coding sits behind three operations (init, compress, finish) that the
// request path drives per response: block by block for a Streamed response,
// once over the whole held body (CompressInOneStep) otherwise. The request
// path never touches zlib or libdeflate itself.
//
// Ownership: every output buffer an operation hands back is AllocMem memory
// of the request (host-owned, released with the request); the operations
// never free it. A Streamed response's compress reuses one buffer
// (streamOutput) for every block: its output is valid until the next call. zlib's own state comes
// from the calling thread's arena (zmemory.h) and is released by finish or EndDeflate.
//
// Uses of RequestContext: stream, level, memLevel, windowBits, strategy,
// streamed, contentLength, streamOutput, crc, largestBlock, knownLength,
// compressSeconds, bytesIn and bytesOut. A
// stream runs from a successful init until finish or EndDeflate.
// bytesIn and bytesOut grow modulo 2^32, so the gzip trailer's length field
// is the uncompressed length modulo 2^32 (RFC 1952, section 2.3.1, ISIZE).
#pragma once

#include <atomic>
#include <cstdint>

#include "base/request.h"
#include "isapi/httpfilter.h"

constexpr int32_t ENCODER_GZIP = 0;
constexpr int32_t ENCODER_DEFLATE = 1;
constexpr int32_t ENCODER_NONE = 2;
constexpr int32_t ENCODER_COUNT = 3;

// Room of a coding's name: 79 characters and the terminator.
constexpr int ENCODER_NAME_SIZE = 80;

// The gzip framing that every engine writes (RFC 1952, section 2.3): magic 1F 8B, method 8
// (deflate), no flags, no modification time, no extra flags, operating system 11; then, after
// the deflate data, the trailer: CRC-32 and the input size modulo 2^32, both little-endian.
constexpr uint8_t GZIP_HEADER[10] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B};
constexpr uint32_t GZIP_HEADER_SIZE = sizeof(GZIP_HEADER);
constexpr uint32_t GZIP_TRAILER_SIZE = 8;
void PutGzipTrailer(uint8_t* at, uint32_t crc, uint32_t inputSize);

// An encoder operation: 1 on success, 0 on failure.
//   init (out: prefix): starts the deflate stream; for gzip the prefix is
//     the 10-byte header, for deflate it is empty.
//   compress (in/out: data): compresses the descriptor's bytes and replaces
//     the descriptor by one for the compressed bytes. On failure the
//     descriptor is left as it was.
//   finish (out: suffix): the last bytes (for gzip with the 8-byte trailer);
//     ends the stream whether it succeeds or not.
// A failure means the coded data cannot be completed: the caller must not
// send what it has as if it were complete.
typedef int (*EncoderOperation)(RequestContext* context, HTTP_FILTER_CONTEXT* pfc,
                                DataBuffer* buffer);

// One coding and its usage counters. The counters are shared by every
// request thread and changed atomically (64-bit adds).
struct EncoderRecord {
    int32_t index;                  // ENCODER_GZIP, ENCODER_DEFLATE or ENCODER_NONE
    char name[ENCODER_NAME_SIZE];   // the token of "Content-Encoding:"
    std::atomic<int64_t> Files;     // responses compressed; for "none" the requests seen and
                                    // not (or not yet) compressed
    std::atomic<int64_t> InBytes;   // uncompressed bytes of those responses
    std::atomic<int64_t> OutBytes;  // bytes sent for them, gzip framing included
    std::atomic<int64_t> TimeMS;    // milliseconds spent inside deflate for them
    EncoderOperation init;          // NULL for "none"
    EncoderOperation compress;
    EncoderOperation finish;
};

// Addressed by index; filled once at start-up and never changed afterwards.
extern EncoderRecord EncoderTable[ENCODER_COUNT];

// Clears the record at index (counters 0), copies the name (cut to 79
// characters) and stores the operations. An index outside the table is a
// programming error and fatal ("Compressed mode too great").
void RegisterEncoder(int32_t index, const char* name, EncoderOperation init,
                     EncoderOperation compress, EncoderOperation finish);

// Registers the three codings in start-up order: deflate, gzip, then none
// (no operations).
void RegisterEncoders();

// Compresses a whole held body with the request's encoder into one buffer:
// prefix, deflate data with the finishing block, suffix. On success *body
// describes the coded bytes. When ChooseDeflateEngine (wholebody.h) picks the
// whole-body engine for the request's controls, libdeflate codes it into the
// same framing, with the same statistics; otherwise, or when that engine
// fails, zlib does. On failure returns 0, leaves *body describing
// the original bytes and the stream ended, so the caller can still send the
// response uncompressed.
int CompressInOneStep(RequestContext* context, HTTP_FILTER_CONTEXT* pfc, DataBuffer* body);

// Shrinks a zlib window and memory level to an input of length bytes known
// in advance (length <= 0: unknown, nothing changes): a small response needs
// neither a 32 KB window nor the hash table that goes with it. The coded data
// stays valid deflate data for any decoder.
void FitDeflateState(int64_t length, int32_t* windowBits, int32_t* memLevel);

// Ends the request's deflate stream if it is running (a response given up
// after init). Returns 1.
int EndDeflate(RequestContext* context, HTTP_FILTER_CONTEXT* pfc);
