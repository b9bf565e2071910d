// END_OF_REQUEST: dechunking, statistics, one-step compression, delivery and booking.
#include "endrequest.h"

#include <cstring>

#include "base/host.h"
#include "cache/cacheuse.h"
#include "code/encoder.h"
#include "count/stats.h"
#include "decide/decision.h"
#include "deliver/dechunk.h"
#include "deliver/finish.h"
#include "log.h"
#include "rawdata.h"

namespace {

// Books a compressed response in its encoder's counters; it no longer counts under "none".
void BookResponse(RequestContext* context, HTTP_FILTER_CONTEXT* pfc) {
    double milliseconds = context->coding.seconds * 1000.0;
    // A body answered from the cache says so in a fourth field.
    WriteActivityLog(
        "%d -> %d [%.2fMS:%s:%s%s] %s", context->coding.bytesIn, context->coding.bytesOut,
        milliseconds, context->delivery.streamed ? "Streamed" : "Queued",
        context->negotiation.encoder->name, context->cache.hit ? ":Cached" : "", context->url);
    // The coding's own level (deflate's memory, window and strategy follow it).
    const CodingRow* row = context->negotiation.encoder->row;
    const int32_t level = row != nullptr ? context->controls.*(row->level) : 0;
    REQUEST_DEBUG("%.8X: Compressed [%d:%d:%d:%d] from %d to %d in %.2fms (%c:%s) -> %s\n",
                  RequestId(pfc), level, context->controls.memLevel, context->controls.windowBits,
                  context->controls.strategy, context->coding.bytesIn, context->coding.bytesOut,
                  milliseconds, context->delivery.streamed ? 'S' : 'Q',
                  context->negotiation.encoder->name, context->url);
    EncoderRecord* encoder = context->negotiation.encoder;
    encoder->Files.fetch_add(1, std::memory_order_relaxed);
    encoder->InBytes.fetch_add(static_cast<uint32_t>(context->coding.bytesIn),
                               std::memory_order_relaxed);
    encoder->OutBytes.fetch_add(static_cast<uint32_t>(context->coding.bytesOut),
                                std::memory_order_relaxed);
    encoder->TimeMS.fetch_add(static_cast<int64_t>(milliseconds), std::memory_order_relaxed);
    EncoderTable[ENCODER_NONE].Files.fetch_sub(1, std::memory_order_relaxed);
    LowerConnectionCounters(context);
}

// Queued and Chunked: the whole held body goes out now. Returns the status of the notification:
// SF_STATUS_REQ_NEXT_NOTIFICATION when it went out compressed, 0 when it went out as it was.
DWORD DeliverHeldBody(RequestContext* context, HTTP_FILTER_CONTEXT* pfc) {
    DataBuffer* body = &context->held.body;
    if (!body->data || body->length == 0 ||
        (!context->delivery.chunked &&
         body->length < static_cast<uint32_t>(context->contentLength))) {
        // The body never came, or not whole: nothing of it may pass for a complete response.
        REQUEST_DEBUG("%.8X: No compression occurred (%d / %d)\n", RequestId(pfc),
                      context->coding.bytesOut, context->coding.bytesIn);
        return CloseResponse(context, pfc);
    }
    if (context->delivery.chunked && !DechunkBody(pfc, body)) return CloseResponse(context, pfc);
    if (context->controls.statistics) FillStatisticsMarkers(context, pfc, body);
    DWORD status = 0;
    if (context->cache.candidate && AnswerFromCache(context, pfc, body, &status)) return status;

    DataBuffer original = *body;
    if (!CompressInOneStep(context, pfc, body)) {
        REQUEST_DEBUG("%.8X: Failure in one step\n", RequestId(pfc));
        // The headers are still held: the body goes out unencoded instead.
        return GiveUpCoding(context, pfc, &original, 1, DECLINE_CODING_FAILED)
                   ? 0
                   : CloseResponse(context, pfc);
    }
    if (!SendFinalHeader(context, pfc, 1, body->length) ||
        !SendToClient(context, pfc, body->data, body->length)) {
        return CloseResponse(context, pfc);
    }
    if (context->cache.candidate) StoreInCache(context, body, original.length);
    return SF_STATUS_REQ_NEXT_NOTIFICATION;
}

// Delivers what the request still owes and books it. Returns the status of the notification.
DWORD EndResponse(RequestContext* context, HTTP_FILTER_CONTEXT* pfc) {
    if (context->delivery.phase == PHASE_FAILED) return CloseResponse(context, pfc);
    if (!context->delivery.encode) {
        // Given up on the way (its share, if any, is already returned).
        LowerConnectionCounters(context);
        return SF_STATUS_REQ_NEXT_NOTIFICATION;
    }
    DWORD status;
    if (context->delivery.streamed) {
        if (context->delivery.phase != PHASE_CODED_SENT ||
            (context->delivery.chunked && !ChunkDecodeFinished(context->delivery.dechunker))) {
            // No header block, hence no body, ever came; or the chunked body stopped short.
            REQUEST_DEBUG("%.8X: No compression occurred (%d / %d)\n", RequestId(pfc),
                          context->coding.bytesOut, context->coding.bytesIn);
            return CloseResponse(context, pfc);
        }
        DataBuffer suffix = {nullptr, 0, 0};
        if (!context->negotiation.encoder->finish(context, pfc, &suffix) ||
            !SendToClient(context, pfc, suffix.data, suffix.length)) {
            return CloseResponse(context, pfc);
        }
        status = SF_STATUS_REQ_FINISHED;
    } else {
        status = DeliverHeldBody(context, pfc);
        // Closed, or sent unencoded (status 0): not booked as compressed.
        if (status != SF_STATUS_REQ_NEXT_NOTIFICATION) {
            return status ? status : SF_STATUS_REQ_NEXT_NOTIFICATION;
        }
    }
    BookResponse(context, pfc);
    return status;
}

}  // namespace

DWORD OnEndOfRequest(HTTP_FILTER_CONTEXT* pfc) {
    auto* context = static_cast<RequestContext*>(pfc->pFilterContext);
    if (!context) {
        REQUEST_DEBUG("%.8X: End of Request: No context allocated\n", RequestId(pfc));
        return SF_STATUS_REQ_NEXT_NOTIFICATION;
    }
    REQUEST_DEBUG("%.8X: End of Request (E%d/S%d) [O:%d C:%d]\n", RequestId(pfc),
                  context->delivery.encode, context->delivery.sending, context->coding.bytesIn,
                  context->coding.bytesOut);
    // Whatever the filter writes now must pass its own SEND_RAW_DATA untouched.
    context->delivery.sending = 1;
    DWORD status = EndResponse(context, pfc);
    context->delivery.sending = 0;
    // The context lives in this request's memory, which the host releases now.
    pfc->pFilterContext = nullptr;
    return status;
}
