// The final header block of a response and the three ways a response taken over ends.
#include "deliver/finish.h"

#include <charconv>
#include <cstring>

#include "basalt.h"
#include "base/host.h"
#include "code/encoder.h"
#include "count/counters.h"
#include "count/declines.h"
#include "decide/decision.h"

namespace {

// True when a comma-separated header value lists `member` (or "*"), without regard to case.
bool ListsMember(const char* value, const char* member) {
    const char* start = nullptr;
    size_t length = 0;
    const char* end = value + strlen(value);
    for (const char* cursor = value; StrNextListMember(&cursor, end, &start, &length);) {
        if (length == 1 && *start == '*') return true;
        if (length == strlen(member) && StrEqualNoCaseN(start, member, length)) return true;
    }
    return false;
}

// The response is one of several representations chosen by Accept-Encoding: caches must key it
// on that header (RFC 9110, 12.5.5), also when this one is sent uncompressed or not at all (304).
void AddVary(HTTP_FILTER_CONTEXT* pfc, HTTP_FILTER_SEND_RESPONSE* response) {
    char local[REQUEST_TEXT_SIZE];
    const char* vary = nullptr;
    if (!ReadWholeHeader(pfc, response, "Vary:", local, REQUEST_TEXT_FILL, &vary)) {
        SetResponseHeader(pfc, response, "Vary:", "*");  // a long list we cannot extend
    } else if (!vary || !vary[0]) {
        SetResponseHeader(pfc, response, "Vary:", "Accept-Encoding");
    } else if (!ListsMember(vary, "Accept-Encoding")) {
        uint32_t size = static_cast<uint32_t>(strlen(vary)) + sizeof(", Accept-Encoding");
        char* joined = reinterpret_cast<char*>(AllocRequestMemory(pfc, size));
        // Without memory for the longer value the strongest safe answer is "*".
        if (joined) StrFormat(joined, static_cast<int>(size), "%s, Accept-Encoding", vary);
        SetResponseHeader(pfc, response, "Vary:", joined ? joined : "*");
    }
}

// The compressed body's validator is no longer byte-exact (RFC 9110, 8.8.1), and a 304 that
// revalidates it must carry the same weak tag (RFC 9110, 15.4.5).
void WeakenETag(HTTP_FILTER_CONTEXT* pfc, HTTP_FILTER_SEND_RESPONSE* response) {
    char local[REQUEST_TEXT_SIZE];
    const char* etag = nullptr;
    if (!ReadWholeHeader(pfc, response, "ETag:", local, REQUEST_TEXT_FILL, &etag)) {
        SetResponseHeader(pfc, response, "ETag:", "");  // a long tag we cannot weaken
    } else if (etag && etag[0] && strncmp(etag, "W/", 2) != 0) {
        uint32_t size = static_cast<uint32_t>(strlen(etag)) + 3;
        char* weak = reinterpret_cast<char*>(AllocRequestMemory(pfc, size));
        if (weak) StrFormat(weak, static_cast<int>(size), "W/%s", etag);
        // A strong validator must not stay on the compressed body; without memory it goes.
        SetResponseHeader(pfc, response, "ETag:", weak ? weak : "");
    }
}

// What a coded representation says of itself, in a GET's head and in its HEAD's alike: it varies
// with Accept-Encoding, its tag is weak, and byte ranges are served from the uncompressed file,
// never of the compressed body.
void AnnounceCodedRepresentation(HTTP_FILTER_CONTEXT* pfc, HTTP_FILTER_SEND_RESPONSE* response) {
    AddVary(pfc, response);
    WeakenETag(pfc, response);
    SetResponseHeader(pfc, response, "Accept-Ranges:", "");
}

// Appends text to a buffer sized beforehand.
void Append(DataBuffer* out, const void* bytes, size_t n) {
    memcpy(out->data + out->length, bytes, n);
    out->length += static_cast<uint32_t>(n);
}

void AppendLine(DataBuffer* out, const char* text) {
    Append(out, text, strlen(text));
    Append(out, "\r\n", 2);
}

}  // namespace

void AnnounceCoding(RequestContext* context, HTTP_FILTER_CONTEXT* pfc,
                    HTTP_FILTER_SEND_RESPONSE* response, int keepType) {
    // A body without a length, or one the host chunked, ends with the connection: the filter
    // removes the host's chunking, and a held chunked body was announced without a length.
    if (context->delivery.streamed || context->delivery.chunked) {
        SetResponseHeader(pfc, response, "Connection:", "close");
        SetResponseHeader(pfc, response, "Transfer-Encoding:", "");
    }
    if (!keepType) {
        // Set anew, so that the type goes out as it was read, cut to what the rules tested.
        SetResponseHeader(pfc, response, "Content-Type:", "");
        SetResponseHeader(pfc, response, "Content-Type:", context->contentType);
    }
    AnnounceCodedRepresentation(pfc, response);
}

void AnnounceVariants(HTTP_FILTER_CONTEXT* pfc, HTTP_FILTER_SEND_RESPONSE* response, int weakTag) {
    AddVary(pfc, response);
    if (weakTag) WeakenETag(pfc, response);
}

void AnnounceHeadOfCoding(RequestContext* context, HTTP_FILTER_CONTEXT* pfc,
                          HTTP_FILTER_SEND_RESPONSE* response) {
    AnnounceCodedRepresentation(pfc, response);
    SetResponseHeader(pfc, response, "Content-Encoding:", context->negotiation.encoder->name);
    // The coded length is known only once a body is coded.
    SetResponseHeader(pfc, response, "Content-Length:", "");
}

int SendFinalHeader(RequestContext* context, HTTP_FILTER_CONTEXT* pfc, int coded, int64_t length) {
    // The held block is CR LF lines without "Content-Length:", ending in one blank line.
    const DataBuffer* block = &context->held.header;
    char encoding[64] = "";
    char framing[48] = "";
    // No printf-style formatting: this runs for every compressed response.
    if (coded) {
        static const char kEncoding[] = "Content-Encoding: ";
        memcpy(encoding, kEncoding, sizeof(kEncoding) - 1);
        StrCopyN(encoding + sizeof(kEncoding) - 1, context->negotiation.encoder->name,
                 static_cast<int>(sizeof(encoding) - sizeof(kEncoding) + 1));
    }
    if (length >= 0) {
        static const char kName[] = "Content-Length: ";
        memcpy(framing, kName, sizeof(kName) - 1);
        *std::to_chars(framing + sizeof(kName) - 1, framing + sizeof(framing) - 1, length).ptr = 0;
    } else if (!coded && context->delivery.chunked) {
        StrCopyN(framing, "Transfer-Encoding: chunked", sizeof(framing));
    } else {
        StrCopyN(framing, "Connection: close", sizeof(framing));
    }
    static const char kConnection[] = "Connection:";
    const bool closes = strncmp(framing, kConnection, sizeof(kConnection) - 1) == 0;

    const uint32_t size = block->length + sizeof(encoding) + sizeof(framing) + 8;
    DataBuffer out = {AllocRequestMemory(pfc, size), 0, size};
    if (!out.data) return 0;
    uint32_t pos = 0;
    while (pos + 2 < block->length) {
        const uint8_t* line = block->data + pos;
        const uint8_t* lineEnd =
            static_cast<const uint8_t*>(memchr(line, '\r', block->length - pos));
        uint32_t lineLength = lineEnd ? static_cast<uint32_t>(lineEnd - line) : block->length - pos;
        if (lineLength == 0) break;
        const bool connection = lineLength >= sizeof(kConnection) - 1 &&
                                StrEqualNoCaseN(reinterpret_cast<const char*>(line), kConnection,
                                                sizeof(kConnection) - 1);
        if (!(closes && connection)) {
            Append(&out, line, lineLength);
            Append(&out, "\r\n", 2);
        }
        pos += lineLength + 2;
    }
    if (encoding[0]) AppendLine(&out, encoding);
    AppendLine(&out, framing);
    Append(&out, "\r\n", 2);
    if (!SendToClient(context, pfc, out.data, out.length)) return 0;
    context->delivery.phase = coded ? PHASE_CODED_SENT : PHASE_GIVEN_UP;
    return 1;
}

int GiveUpCoding(RequestContext* context, HTTP_FILTER_CONTEXT* pfc, const DataBuffer* held,
                 int whole, int32_t reason) {
    SetVerdict(&context->delivery, static_cast<DeclineReason>(reason));
    ReportDecline(context, pfc, reason);
    EndCoding(context, pfc);
    LowerConnectionCounters(context);
    int64_t length = -1;
    if (whole) {
        length = held->length;
    } else if (!context->delivery.chunked && context->contentLength > 0) {
        length = context->contentLength;
    }
    return SendFinalHeader(context, pfc, 0, length) &&
           SendToClient(context, pfc, held->data, held->length);
}

DWORD CloseResponse(RequestContext* context, HTTP_FILTER_CONTEXT* pfc) {
    context->delivery.phase = PHASE_FAILED;
    EndCoding(context, pfc);
    LowerConnectionCounters(context);
    return SF_STATUS_REQ_ERROR;
}
