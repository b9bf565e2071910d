// The verdict: whether a response is compressed, and when not, why. The judging functions are pure:
// they take the facts the notification handlers read (request line and headers, response status
// and headers, the rules' answer, the settings in force) and return a reason from one list, in
// which DECLINE_NONE means "compress". SetVerdict is the only writer of the request's decision;
// a late reason (a body that outgrows the hold, a coding that fails) goes through it as well.
#pragma once

#include <cstdint>

#include "base/request.h"

// Why a response goes out as the host made it. The order is the order of the questions.
enum DeclineReason : int32_t {
    DECLINE_NONE,             // compressed
    DECLINE_DISABLED,         // compression is off, or the self-check failed
    DECLINE_NO_CODING,        // the client accepts no coding the filter makes
    DECLINE_HEAD,             // a HEAD: no body to code (its header block is the coded GET's)
    DECLINE_METHOD,           // neither GET nor HEAD
    DECLINE_RANGE,            // a byte range was asked for
    DECLINE_PROTOCOL,         // HTTP/1.0 while SupportHTTP1.0 is off
    DECLINE_PROXY,            // through a proxy while SupportProxies is off
    DECLINE_INTERIM,          // an interim response (100); the final one is judged on its own
    DECLINE_STATUS,           // a status other than 200, 206 and 304
    DECLINE_NOT_WHOLE,        // a 206 or 304: compressible, but not a whole body
    DECLINE_RULES,            // the rules deny it
    DECLINE_PAGE,             // the page switched compression off ("Compress-Enabled:")
    DECLINE_TOO_SMALL,        // shorter than MinFileSize
    DECLINE_TOO_LARGE,        // longer than what may be held
    DECLINE_NO_STREAMING,     // it can only go block by block, and SupportStreamed is off
    DECLINE_NO_CHUNKED,       // the host chunked it, and SupportChunked is off
    DECLINE_TRANSFER_CODING,  // a transfer coding other than chunked
    DECLINE_ENCODED,          // it has a content coding already
    DECLINE_NO_HEADER,        // body bytes came without a response header the filter saw
    DECLINE_HOLD_LIMIT,       // late: the held body outgrew the hold
    DECLINE_HELD_TOO_LONG,    // late: held too long, and SupportStreamed is off
    DECLINE_NO_MEMORY,        // late: no memory left to hold the body
    DECLINE_CODING_FAILED,    // late: the coding could not start or complete
    DECLINE_COUNT
};

// The reason's text for the logs ("Pass" for DECLINE_NONE), and the name that follows "Declined"
// in its statistics marker ("" for DECLINE_NONE). A value outside the list gives "Unknown" and "".
const char* DeclineReasonText(int32_t reason);
const char* DeclineMarkerName(int32_t reason);

// What PREPROC_HEADERS reads of a request.
struct RequestFacts {
    int32_t enabled;  // CompressorEnabled is on and the self-check passed
    int32_t coding;   // the coding chosen from Accept-Encoding (ENCODER_NONE: none)
    int32_t head;     // the method is HEAD
    int32_t get;      // the method is GET
    int32_t range;    // the request carries a non-empty "Range:" (or one too long to read)
    int32_t http10;   // the protocol is HTTP/1.0 and SupportHTTP1.0 is off
    int32_t proxied;  // a non-empty "X-Forwarded-For:" while SupportProxies is off
};

// The request's verdict: the first reason that applies, or DECLINE_NONE.
DeclineReason JudgeRequest(const RequestFacts* facts);
// 1 when a response to this request could be compressed for another client, so caches must be
// told that it varies with Accept-Encoding: everything but compression off and a method that is
// never compressed.
int RequestVaries(DeclineReason requestReason);

// What SEND_RESPONSE reads of a response, for a status JudgeStatus let through.
struct ResponseFacts {
    int32_t whole;          // status 200: a whole body follows
    int32_t rulesAllow;     // the rules' answer
    int32_t pageEnabled;    // "Compress-Enabled:" read as yes (1) or no (0); -1 absent or other
    int32_t lengthKnown;    // "Content-Length:" is there
    int64_t length;         // its value
    int32_t minimum;        // MinFileSize (0: no bound)
    int64_t maximum;        // the most that may be held
    int32_t chunked;        // "Transfer-Encoding: chunked"
    int32_t otherTransfer;  // any other transfer coding
    int32_t eventStream;    // text/event-stream, or "Compress-Stream: yes": never held
    int32_t encoded;        // "Content-Encoding:" is there
    int32_t supportStreamed;
    int32_t supportChunked;
};

// The status's verdict: DECLINE_NONE for 200, 206 and 304, DECLINE_INTERIM for 100 (the filter
// waits for the final status), DECLINE_STATUS otherwise (101 included: what follows is no body).
DeclineReason JudgeStatus(uint32_t status);
// Would the response be compressed if the client accepted a coding? DECLINE_NONE or the reason.
// For a 206 or 304 (whole 0) only the rules, the page and an existing coding count, and
// DECLINE_NOT_WHOLE says it would be compressed were it whole (its Vary and tag must say so).
DeclineReason JudgeResponse(const ResponseFacts* facts);

// How a compressed response's body travels.
struct DeliveryMode {
    int32_t streamed;  // compressed block by block as it comes
    int32_t chunked;   // the host chunked it
};
// Streamed without a length and for an event stream; held whole otherwise (Chunked when the host
// chunked it).
DeliveryMode ChooseDeliveryMode(const ResponseFacts* facts);

// Records the verdict on the request: encode is 1 for DECLINE_NONE and 0 for any reason, and the
// reason stays for the logs. The only place the decision is written.
void SetVerdict(Delivery* delivery, DeclineReason reason);
