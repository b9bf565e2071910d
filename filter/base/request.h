// The per-request record of the filter: what the four notifications of one request share, grouped
// by role.
#pragma once

#include <cstdint>

#include "base/buffer.h"
#include "cache/bodydigest.h"
#include "code/codec.h"

// Bit of RequestContext.specialFlags (and of a rule's special flags): the response's header
// block may arrive in two pieces, the first ending in a blank line of its own.
constexpr uint32_t DANGLING_HEADER = 0x1;

// Size of the three text fields; the host fills them with 1,023 bytes, terminator included.
constexpr int REQUEST_TEXT_SIZE = 1024;
constexpr int REQUEST_TEXT_FILL = 1023;

struct EncoderRecord;
struct ChunkDecoder;

// PREPROC_HEADERS' answer to the request's Accept-Encoding.
struct Negotiation {
    EncoderRecord* encoder;  // the chosen coding; a record of the encoder table (never freed)
    int32_t verdict;         // the request's DeclineReason (decide/decision.h); DECLINE_NONE: it
                             // may be compressed. Restored at every SEND_RESPONSE
    int32_t varies;          // 1: a client accepting a coding could get this response compressed
    int32_t head;            // 1: a HEAD whose GET would be coded with `encoder`
};

// How this response is coded: the settings, then the page's "Compress-" headers.
struct CodingControls {
    int32_t level;          // deflate level, 1 to 9
    int32_t memLevel;       // deflate memory level, 1 to 9
    int32_t windowBits;     // deflate window bits, 9 to 15
    int32_t strategy;       // deflate strategy, 0 to 2
    int32_t brotliQuality;  // brotli quality, 0 to 11
    int32_t zstdLevel;      // zstd level, 1 to 19
    int32_t statistics;     // 1: the body's statistics markers are filled in
};

// Where a response taken over stands. SEND_RESPONSE judges it; then it leaves in exactly one way
// (deliver/finish.h): its coded header block is sent, coding is given up, or it fails.
enum ResponsePhase {
    PHASE_NO_RESPONSE,  // no SEND_RESPONSE came yet
    PHASE_JUDGED,       // SEND_RESPONSE came; no header block was sent by the filter
    PHASE_CODED_SENT,   // the header block announcing the coding went out
    PHASE_GIVEN_UP,     // the header block went out uncoded; the body passes as the host made it
    PHASE_FAILED,       // the response cannot be completed; the connection is closed
};

// The response's way to the client.
struct Delivery {
    ResponsePhase phase;
    int32_t encode;           // 1 while the response is to be compressed (SetVerdict writes it)
    int32_t declined;         // why not, when encode is 0: a DeclineReason
    int32_t streamed;         // 1: compressed block by block as it comes; 0: held whole
    int32_t chunked;          // 1: the host chunked the body
    int32_t rawCount;         // SEND_RAW_DATA notifications since the last SEND_RESPONSE
    int32_t sending;          // 1 while the filter itself writes to the client
    ChunkDecoder* dechunker;  // a chunked body delivered as it comes: its framing state
};

// What the filter holds of the response until it can send it.
struct HeldResponse {
    DataBuffer header;        // the translated header block
    DataBuffer body;          // the body, in Queued and Chunked mode
    double since;             // when the first held body byte came (HoldClock)
    int32_t terminatorCount;  // header-block ends counted by the dangling-header processing
};

// The coding of this response: the engine's stream, the framing's running check, and what it did.
struct CodingStream {
    CodecStream codec;    // the engine (code/codec.h)
    uint32_t crc;         // running CRC-32 of the uncompressed bytes (gzip trailer)
    int64_t knownLength;  // bytes the whole stream will take in, when known before init (else 0)
    int32_t bytesIn;      // uncompressed bytes given to the engine
    int32_t bytesOut;     // coded bytes produced, framing included
    double seconds;       // seconds spent inside the engine
};

// The response cache's view of this response (cache/cacheuse.h).
struct CacheUse {
    uint64_t generation;  // the settings generation the request began under
    int32_t candidate;    // 1: the coded body may be stored, or answered from the cache
    int32_t hit;          // 1: answered with a stored body
    BodyDigest digest;    // the held body's digest, once looked up (its key in the cache)
};

// This response's share of the connection counters (see RaiseConnectionCounters).
struct ConnectionShare {
    int32_t counted;  // 1 while the share is held
    int32_t memory;   // the CurrentMemory share it holds
};

// One per request, allocated with AllocMem in PREPROC_HEADERS and reached through
// HTTP_FILTER_CONTEXT.pFilterContext by the later notifications of the same request. Only the
// request's own thread touches it; the host releases it after END_OF_REQUEST.
struct RequestContext {
    Negotiation negotiation;
    CodingControls controls;
    Delivery delivery;
    HeldResponse held;
    CodingStream coding;
    CacheUse cache;
    ConnectionShare share;
    uint32_t specialFlags;                // special processing asked for by the matched rules
    int32_t contentLength;                // the response's "Content-Length:" (0 when absent)
    char url[REQUEST_TEXT_SIZE];          // the request's URL (request-line item "url")
    char contentType[REQUEST_TEXT_SIZE];  // the response's "Content-Type:"
    char serverName[REQUEST_TEXT_SIZE];   // server variable "SERVER_NAME"
};
