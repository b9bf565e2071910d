// END_OF_REQUEST: dechunking, statistics, one-step compression, delivery and booking.
#include "endrequest.h"

#include <charconv>
#include <cstring>

#include "dechunk.h"
#include "encoder.h"
#include "log.h"
#include "rawdata.h"
#include "stats.h"

namespace {

// The response cannot be completed: whatever the client has is not a whole response, so the
// connection is closed.
DWORD CloseResponse(RequestContext* context, HTTP_FILTER_CONTEXT* pfc) {
    context->failed = 1;
    EndDeflate(context, pfc);
    LowerConnectionCounters(context);
    context->sending = 0;
    pfc->pFilterContext = nullptr;
    return SF_STATUS_REQ_ERROR;
}

// Replaces the blank line that ends the translated header block by a "Content-Length:" line and
// the blank line.
int AddContentLength(HTTP_FILTER_CONTEXT* pfc, DataBuffer* header, uint32_t length) {
    // No printf-style formatting: this runs for every compressed response.
    static const char kName[] = "Content-Length: ";
    char line[48];
    memcpy(line, kName, sizeof(kName) - 1);
    char* end = std::to_chars(line + sizeof(kName) - 1, line + sizeof(line) - 5, length).ptr;
    memcpy(end, "\r\n\r\n", 5);  // with the terminator
    uint32_t n = static_cast<uint32_t>(end + 4 - line);
    uint32_t at = header->length - 2;
    if (at + n + 1 > header->size) {
        uint32_t size = at + n + 1;
        uint8_t* grown = AllocRequestMemory(pfc, size);
        if (!grown) return 0;
        memcpy(grown, header->data, at);
        *header = {grown, at, size};
    }
    memcpy(header->data + at, line, n + 1);
    header->length = at + n;
    return 1;
}

// Books a compressed response in its encoder's counters; it no longer counts under "none".
void BookResponse(RequestContext* context, HTTP_FILTER_CONTEXT* pfc) {
    double milliseconds = context->compressSeconds * 1000.0;
    WriteActivityLog("%d -> %d [%.2fMS:%s:%s] %s", context->bytesIn, context->bytesOut,
                     milliseconds, context->streamed ? "Streamed" : "Queued",
                     context->encoder->name, context->url);
    REQUEST_DEBUG("%.8X: Compressed [%d:%d:%d:%d] from %d to %d in %.2fms (%c:%s) -> %s\n",
                  RequestId(pfc), context->level, context->memLevel, context->windowBits,
                  context->strategy, context->bytesIn, context->bytesOut, milliseconds,
                  context->streamed ? 'S' : 'Q', context->encoder->name, context->url);
    EncoderRecord* encoder = context->encoder;
    encoder->Files.fetch_add(1, std::memory_order_relaxed);
    encoder->InBytes.fetch_add(static_cast<uint32_t>(context->bytesIn), std::memory_order_relaxed);
    encoder->OutBytes.fetch_add(static_cast<uint32_t>(context->bytesOut),
                                std::memory_order_relaxed);
    encoder->TimeMS.fetch_add(static_cast<int64_t>(milliseconds), std::memory_order_relaxed);
    EncoderTable[ENCODER_NONE].Files.fetch_sub(1, std::memory_order_relaxed);
    LowerConnectionCounters(context);
}

// Queued and Chunked: the whole held body goes out now. Returns the status of the notification,
// or 0 when the response was given up (already answered).
DWORD DeliverHeldBody(RequestContext* context, HTTP_FILTER_CONTEXT* pfc) {
    DataBuffer* body = &context->bodyBuffer;
    if (!body->data || body->length == 0 ||
        (!context->chunked && body->length < static_cast<uint32_t>(context->contentLength))) {
        // The body never came, or not whole: nothing of it may pass for a complete response.
        REQUEST_DEBUG("%.8X: No compression occurred (%d / %d)\n", RequestId(pfc),
                      context->bytesOut, context->bytesIn);
        return CloseResponse(context, pfc);
    }
    if (context->chunked && !DechunkBody(pfc, body)) return CloseResponse(context, pfc);
    if (context->statistics) FillStatisticsMarkers(context, pfc, body);

    DataBuffer original = *body;
    if (!CompressInOneStep(context, pfc, body)) {
        REQUEST_DEBUG("%.8X: Failure in one step\n", RequestId(pfc));
        // The headers are still held: the body goes out unencoded instead.
        char framing[48];
        StrFormat(framing, sizeof(framing), "Content-Length: %u", original.length);
        if (!SendHeaderBlock(context, pfc, 0, framing) ||
            !SendToClient(context, pfc, original.data, original.length)) {
            return CloseResponse(context, pfc);
        }
        return 0;
    }
    if (!AddContentLength(pfc, &context->headerBuffer, body->length)) {
        return CloseResponse(context, pfc);
    }
    if (!SendToClient(context, pfc, context->headerBuffer.data, context->headerBuffer.length) ||
        !SendToClient(context, pfc, body->data, body->length)) {
        return CloseResponse(context, pfc);
    }
    context->headerSent = 1;
    return SF_STATUS_REQ_NEXT_NOTIFICATION;
}

}  // namespace

DWORD OnEndOfRequest(HTTP_FILTER_CONTEXT* pfc) {
    auto* context = static_cast<RequestContext*>(pfc->pFilterContext);
    if (!context) {
        REQUEST_DEBUG("%.8X: End of Request: No context allocated\n", RequestId(pfc));
        return SF_STATUS_REQ_NEXT_NOTIFICATION;
    }
    REQUEST_DEBUG("%.8X: End of Request (E%d/S%d) [O:%d C:%d]\n", RequestId(pfc), context->encode,
                  context->sending, context->bytesIn, context->bytesOut);
    if (context->failed) return CloseResponse(context, pfc);
    if (!context->encode) {
        // Given up on the way (its share, if any, is already returned). The context lives in
        // this request's memory, which the host releases now.
        LowerConnectionCounters(context);
        pfc->pFilterContext = nullptr;
        return SF_STATUS_REQ_NEXT_NOTIFICATION;
    }
    context->sending = 1;
    DWORD status;
    if (context->streamed) {
        if (!context->headerSent ||
            (context->chunked && !ChunkDecodeFinished(context->dechunker))) {
            // No header block, hence no body, ever came; or the chunked body stopped short.
            REQUEST_DEBUG("%.8X: No compression occurred (%d / %d)\n", RequestId(pfc),
                          context->bytesOut, context->bytesIn);
            return CloseResponse(context, pfc);
        }
        DataBuffer suffix = {nullptr, 0, 0};
        if (!context->encoder->finish(context, pfc, &suffix) ||
            !SendToClient(context, pfc, suffix.data, suffix.length)) {
            return CloseResponse(context, pfc);
        }
        status = SF_STATUS_REQ_FINISHED;
    } else {
        status = DeliverHeldBody(context, pfc);
        if (status != SF_STATUS_REQ_NEXT_NOTIFICATION) {
            // Closed, or sent unencoded (status 0): not booked as compressed.
            context->sending = 0;
            pfc->pFilterContext = nullptr;
            return status ? status : SF_STATUS_REQ_NEXT_NOTIFICATION;
        }
    }
    BookResponse(context, pfc);
    context->sending = 0;
    pfc->pFilterContext = nullptr;
    return status;
}
