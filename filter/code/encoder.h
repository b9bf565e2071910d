// The content codings: "gzip" (RFC 1952), "deflate" (raw RFC 1951 data, no zlib header or
// checksum), "br" (RFC 7932) and "zstd" (RFC 8878, a frame with its checksum), and the "none"
// entry for requests no coding fits. A coding is a row of the coding
// table (encoder.cpp): its token, its framing (code/framing.h) and its engines (code/codec.h), one
// for every body and optionally a faster one for a body held whole, chosen by ChooseCodec. Adding
// a coding takes its engine's file, its index below, and its row.
//
// The request path drives a coding through three operations (init, compress, finish): block by
// block for a Streamed response, once over the whole held body (CompressInOneStep) otherwise.
// They keep the framing and the counts apart from the engine; the request path never touches
// an engine's library itself. CodeWholeBody codes a body without a request.
//
// Ownership: every output buffer an operation hands back is AllocMem memory of the request
// (host-owned, released with the request); the operations never free it. A Streamed response's
// compress reuses one buffer for every block: its output is valid until the next call. An engine's
// own state is released by finish or EndCoding.
//
// Uses of RequestContext: controls, delivery.streamed, contentLength, coding and
// negotiation.encoder. bytesIn and bytesOut grow modulo 2^32, so the gzip trailer's length field is
// the uncompressed length modulo 2^32 (RFC 1952, section 2.3.1, ISIZE).
#pragma once

#include <atomic>
#include <cstdint>

#include "base/request.h"
#include "code/codec.h"
#include "code/framing.h"
#include "isapi/httpfilter.h"

// The index of each coding in EncoderTable, in the order of preference; "none" last.
enum EncoderIndex : int32_t {
    ENCODER_GZIP,
    ENCODER_DEFLATE,
    ENCODER_BROTLI,
    ENCODER_ZSTD,
    ENCODER_NONE,
    ENCODER_COUNT,
};

// Room of a coding's name: 79 characters and the terminator.
constexpr int ENCODER_NAME_SIZE = 80;

// An encoder operation: 1 on success, 0 on failure.
//   init (out: prefix): starts the coding; the prefix is its framing's (the gzip header).
//   compress (in/out: data): codes the descriptor's bytes and replaces the descriptor by one for
//     the coded bytes. On failure the descriptor is left as it was.
//   finish (out: suffix): the last bytes, framing included; ends the coding whether it succeeds
//     or not.
// A failure means the coded data cannot be completed: the caller must not send what it has as if
// it were complete.
typedef int (*EncoderOperation)(RequestContext* context, HTTP_FILTER_CONTEXT* pfc,
                                DataBuffer* buffer);

// A coding as the coding table gives it.
struct CodingRow {
    EncoderIndex index;
    const char* name;                // the token of "Content-Encoding:"
    const char* alias;               // another token a client may accept it by, or null
    CodingFraming framing;           // around the engine's output
    const Codec* streaming;          // the engine of every body
    const Codec* wholeBody;          // a faster engine for a body held whole, or null
    int32_t CodingControls::*level;  // the request's control that is its level
    int32_t streamingBest;           // the streaming engine's highest level
    int32_t wholeBest;               // the whole-body engine's highest level
};

// One coding and its usage counters. The counters are shared by every request thread and changed
// atomically (64-bit adds).
struct EncoderRecord {
    int32_t index;                  // its EncoderIndex
    char name[ENCODER_NAME_SIZE];   // the token of "Content-Encoding:"
    const CodingRow* row;           // null for "none"
    std::atomic<int64_t> Files;     // responses compressed; for "none" the requests seen and
                                    // not (or not yet) compressed
    std::atomic<int64_t> InBytes;   // uncompressed bytes of those responses
    std::atomic<int64_t> OutBytes;  // bytes sent for them, framing included
    std::atomic<int64_t> TimeMS;    // milliseconds spent inside the engine for them
    EncoderOperation init;          // NULL for "none"
    EncoderOperation compress;
    EncoderOperation finish;
};

// Addressed by index; filled once at start-up and never changed afterwards.
extern EncoderRecord EncoderTable[ENCODER_COUNT];

// Clears the record at index (counters 0), copies the name (cut to 79 characters) and stores the
// operations. An index outside the table is a programming error and fatal ("Compressed mode too
// great").
void RegisterEncoder(int32_t index, const char* name, EncoderOperation init,
                     EncoderOperation compress, EncoderOperation finish);

// Registers every coding of the table, then "none" (no operations).
void RegisterEncoders();

// 1 when token (length bytes) names the coding of record: its name or its alias, without regard
// to case.
int EncoderNamed(const EncoderRecord* record, const char* token, size_t length);

// Compresses a whole held body with the request's coding into one buffer: prefix, the coded data,
// suffix. On success *body describes the coded bytes. The coding's whole-body engine codes it when
// it honours the request's controls; otherwise, or when that engine fails, the streaming engine
// does. On failure returns 0, leaves *body describing the original bytes and the coding ended, so
// the caller can still send the response uncompressed.
int CompressInOneStep(RequestContext* context, HTTP_FILTER_CONTEXT* pfc, DataBuffer* body);

// Codes length bytes at data with the coding (an EncoderIndex below ENCODER_NONE) at level, with
// no request: the best engine for a body held whole, the framing included (the gzip header and
// trailer). Deflate's engines take zlib's window 15 and memory level 9. A level above the
// streaming engine's highest is served by the whole-body engine alone; should that fail, the
// streaming engine codes the body at its highest. Output buffers come from memory; the engine's
// state is released before the call returns. On success *out describes the coded bytes; 0 for a
// coding or level out of range or when coding failed.
int CodeWholeBody(int32_t coding, int32_t level, const uint8_t* data, uint32_t length,
                  CodecMemory memory, DataBuffer* out);

// The level at which CodeWholeBody codes the coding best: gzip and deflate 12 (libdeflate; 9 with
// zlib alone), br 11, zstd 19. 0 for an index that is not a coding.
int32_t BestCodingLevel(int32_t coding);

// Shrinks a zlib window and memory level to an input of length bytes known in advance
// (length <= 0: unknown, nothing changes): a small response needs neither a 32 KB window nor the
// hash table that goes with it. The coded data stays valid deflate data for any decoder.
void FitDeflateState(int64_t length, int32_t* windowBits, int32_t* memLevel);

// Ends the request's coding if it is running (a response given up after init). Returns 1.
int EndCoding(RequestContext* context, HTTP_FILTER_CONTEXT* pfc);
