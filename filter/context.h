// The per-request record of the filter and the process-wide values that the request handlers,
// the encoders and the statistics share.
#pragma once

#include <zlib.h>

#include <atomic>
#include <cstdint>

#include "basalt.h"
#include "bodydigest.h"
#include "isapi/httpfilter.h"

// Product texts used by the start and stop lines, the banner and the statistics.
constexpr const char* PRODUCT_NAME = "Tarvex";
constexpr const char* PRODUCT_VERSION = "2.02";
constexpr const char* BUILD_KIND = "Release";
// The file stem of the filter's files: debug-tarvex.log, tarvex.cfg, log-tarvex.
constexpr const char* FILE_STEM = "tarvex";

// A buffer descriptor. Copying it copies the three values, never the bytes.
struct DataBuffer {
    uint8_t* data;    // the bytes; per-request buffers are AllocMem memory (host-owned)
    uint32_t length;  // bytes in use
    uint32_t size;    // bytes available at data
};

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
    int32_t accepted;        // 1: the request may be compressed; restored at every SEND_RESPONSE
    int32_t varies;          // 1: a client accepting a coding could get this response compressed
    int32_t head;            // 1: a HEAD whose GET would be coded with `encoder`
};

// How this response is coded: the settings, then the page's "Compress-" headers.
struct CodingControls {
    int32_t level;       // deflate level, 1 to 9
    int32_t memLevel;    // deflate memory level, 1 to 9
    int32_t windowBits;  // deflate window bits, 9 to 15
    int32_t strategy;    // deflate strategy, 0 to 2
    int32_t statistics;  // 1: the body's statistics markers are filled in
};

// Where a response taken over stands. SEND_RESPONSE judges it; then it leaves in exactly one way
// (filter/finish.h): its coded header block is sent, coding is given up, or it fails.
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
    int32_t encode;           // 1 while the response is to be compressed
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

// The deflate stream of this response and what it did.
struct CodingStream {
    z_stream stream;       // the deflate stream
    uint32_t crc;          // running CRC-32 of the uncompressed bytes (gzip trailer)
    DataBuffer output;     // reused output of each Streamed block
    int32_t largestBlock;  // largest block given to deflate
    int64_t knownLength;   // bytes the whole stream will take in, when known before init (else 0)
    int32_t bytesIn;       // uncompressed bytes given to deflate
    int32_t bytesOut;      // compressed bytes produced, gzip framing included
    double seconds;        // seconds spent inside deflate
};

// The response cache's view of this response (cacheuse.h).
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

struct RequestContext;
// Raises the connection counters by this response's share and lifts the maxima; remembers the
// share. Lowers them by the share raised; does nothing when none is held.
void RaiseConnectionCounters(RequestContext* context);
void LowerConnectionCounters(RequestContext* context);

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

// Sets every field to zero and then the per-request copies of the current settings.
void InitRequestContext(RequestContext* context);

// A debug line about a request; its arguments are not even evaluated when no sink receives it.
#define REQUEST_DEBUG(...)                          \
    do {                                            \
        if (DebugActive()) DebugPrint(__VA_ARGS__); \
    } while (0)

// The notifications the filter registers (0x44C0), and the ones it disables for a request that
// it leaves alone.
constexpr DWORD FILTER_NOTIFICATIONS = SF_NOTIFY_PREPROC_HEADERS | SF_NOTIFY_SEND_RAW_DATA |
                                       SF_NOTIFY_END_OF_REQUEST | SF_NOTIFY_SEND_RESPONSE;

// Asks the host to send no further notification of the current request.
void DisableNotifications(HTTP_FILTER_CONTEXT* pfc);

// Host memory for the current request (released by the host after END_OF_REQUEST); null when
// the host has none left.
uint8_t* AllocRequestMemory(HTTP_FILTER_CONTEXT* pfc, uint32_t size);

// Reads header `name` (ending in ':', or a request-line item) into buffer. Returns 1 when it
// exists and fits; otherwise buffer holds "" and 0 is returned. *needed, when given, receives the
// size the value needs when the host said the buffer was too small (it reported a size larger
// than the one offered), else 0: any other failure counts as an absent header, whatever the host
// left in the size.
int ReadHeader(HTTP_FILTER_CONTEXT* pfc, HTTP_FILTER_PREPROC_HEADERS* headers, const char* name,
               char* buffer, DWORD size, DWORD* needed);
// Reads header `name` whatever its length: into `local` when it fits, otherwise into request
// memory of the size the host asks for. *value receives the value, or null when the header is
// absent. Returns 0 when the header is there but no memory is left for its long value (*value is
// then null): the caller must not take it for absent.
int ReadWholeHeader(HTTP_FILTER_CONTEXT* pfc, HTTP_FILTER_PREPROC_HEADERS* headers,
                    const char* name, char* local, DWORD localSize, const char** value);
// Sets response header `name` to value ("" removes it).
void SetResponseHeader(HTTP_FILTER_CONTEXT* pfc, HTTP_FILTER_PREPROC_HEADERS* headers,
                       const char* name, const char* value);
// Reads a server variable into buffer; "" and 0 when it is absent or does not fit.
int ReadServerVariable(HTTP_FILTER_CONTEXT* pfc, const char* name, char* buffer, DWORD size);

// Writes bytes to the client with `sending` set, so that the nested SEND_RAW_DATA the host raises
// for them passes untouched. Returns 0 when the connection is gone.
int SendToClient(RequestContext* context, HTTP_FILTER_CONTEXT* pfc, const void* data,
                 uint32_t length);

// The request's identity in debug lines ("%.8X: "): the low 32 bits of the filter context's
// address.
inline unsigned RequestId(const HTTP_FILTER_CONTEXT* pfc) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(pfc));
}

// The deflate memory estimate of one response, in bytes.
inline int32_t DeflateMemoryEstimate(int32_t windowBits, int32_t memLevel) {
    return (1 << (windowBits + 2)) + (1 << (memLevel + 9));
}

// Responses being compressed now and the deflate memory they hold, with the highest values
// seen. Raised when a response is accepted, lowered exactly once when it ends, however it ends.
extern std::atomic<int32_t> CurrentConnections;
extern std::atomic<int32_t> MaximumConnections;
extern std::atomic<int32_t> CurrentMemory;
extern std::atomic<int32_t> MaximumMemory;

// The rules lock: held while the rule list is evaluated and while a configuration is applied.
extern MutexHandle RulesLock;

// The module directory: the directory of the filter library file, ending in '/'.
extern char FilterDirectory[FILE_PATH_SIZE];

// 1 unless the start-up self-check found the library file damaged; a damaged filter leaves
// every request untouched.
int SelfCheckPassed();
