// SEND_RAW_DATA: header takeover (translated by deliver/headerblock), body capture and Streamed
// compression.
#include "rawdata.h"

#include <cstring>

#include "basalt.h"
#include "base/host.h"
#include "code/encoder.h"
#include "count/declines.h"
#include "decide/decision.h"
#include "deliver/dechunk.h"
#include "deliver/finish.h"
#include "deliver/headerblock.h"
#include "settings/settings.h"

namespace {

// The response cannot be completed: the block is taken and the host closes the connection.
DWORD FailResponse(RequestContext* context, HTTP_FILTER_CONTEXT* pfc, HTTP_FILTER_RAW_DATA* raw) {
    raw->cbInData = 0;
    return CloseResponse(context, pfc);
}

// Gives up holding: what is held goes out uncoded, then this block and the rest pass as they are.
DWORD PassHeldThrough(RequestContext* context, HTTP_FILTER_CONTEXT* pfc, HTTP_FILTER_RAW_DATA* raw,
                      DeclineReason reason) {
    if (!GiveUpCoding(context, pfc, &context->held.body, 0, reason)) {
        return FailResponse(context, pfc, raw);
    }
    return SF_STATUS_REQ_NEXT_NOTIFICATION;
}

// Streamed delivery of one body block: chunk framing removed (in place) when the host chunked
// the body, then compressed, flushed and written. Returns 0 when the response cannot go on.
int StreamBlock(RequestContext* context, HTTP_FILTER_CONTEXT* pfc, uint8_t* data, uint32_t length) {
    if (context->delivery.chunked) {
        if (!context->delivery.dechunker) {
            context->delivery.dechunker =
                reinterpret_cast<ChunkDecoder*>(AllocRequestMemory(pfc, sizeof(ChunkDecoder)));
            if (!context->delivery.dechunker) return 0;
            *context->delivery.dechunker = ChunkDecoder{};
        }
        if (ChunkDecode(context->delivery.dechunker, pfc, data, length, &length) == CHUNKS_BAD)
            return 0;
    }
    if (length == 0) return 1;
    DataBuffer block = {data, length, length};
    if (!context->negotiation.encoder->compress(context, pfc, &block)) return 0;
    REQUEST_DEBUG("%.8X: Streamed Data Compress [%d][%d][%d]\n", RequestId(pfc),
                  context->delivery.rawCount, static_cast<int>(block.length),
                  static_cast<int>(block.size));
    return SendToClient(context, pfc, block.data, block.length);
}

// A held response that has taken too long goes out as it comes: compressed and flushed block by
// block when streamed delivery is allowed (the held bytes first), else as the host made it.
DWORD ReleaseHeld(RequestContext* context, HTTP_FILTER_CONTEXT* pfc, HTTP_FILTER_RAW_DATA* raw) {
    REQUEST_DEBUG("%.8X: Held too long, delivering as it comes\n", RequestId(pfc));
    if (Settings.SupportStreamed.load(std::memory_order_relaxed) == 0) {
        return PassHeldThrough(context, pfc, raw, DECLINE_HELD_TOO_LONG);
    }
    context->delivery.streamed = 1;
    DataBuffer prefix = {nullptr, 0, 0};
    if (!context->negotiation.encoder->init(context, pfc, &prefix))
        return PassHeldThrough(context, pfc, raw, DECLINE_CODING_FAILED);
    // Without a length the body ends with the connection.
    if (!SendFinalHeader(context, pfc, 1, -1) ||
        !SendToClient(context, pfc, prefix.data, prefix.length)) {
        return FailResponse(context, pfc, raw);
    }
    DataBuffer held = context->held.body;
    context->held.body = {nullptr, 0, 0};
    if (!StreamBlock(context, pfc, held.data, held.length) ||
        !StreamBlock(context, pfc, static_cast<uint8_t*>(raw->pvInData), raw->cbInData)) {
        return FailResponse(context, pfc, raw);
    }
    raw->cbInData = 0;
    return SF_STATUS_REQ_HANDLED_NOTIFICATION;
}

// Dangling header: collapses the first header end of the held text so that it is joined with the
// next block. Returns 1 when the held text is complete (two ends seen).
int CombineDanglingHeader(RequestContext* context, HTTP_FILTER_CONTEXT* pfc,
                          HTTP_FILTER_RAW_DATA* raw) {
    static const char* const kMarks[] = {"\r\n\r\n", "\n\r\n\r", "\n\n"};
    DataBuffer* held = &context->held.header;
    for (const char* mark : kMarks) {
        FastStringSearch search;
        FastStringSearchInit(&search, mark, 1);
        const char* start = reinterpret_cast<const char*>(held->data);
        const char* found = nullptr;
        while (FastStringSearchFind(&search, start, start + held->length, &found)) {
            context->held.terminatorCount++;
            if (context->held.terminatorCount >= 2) break;
            uint32_t cut = strlen(mark) == 4 ? 2 : 1;
            uint32_t at = static_cast<uint32_t>(found - start);
            memmove(held->data + at, held->data + at + cut, held->length - at - cut);
            held->length -= cut;
        }
    }
    REQUEST_DEBUG("%.8X: Dangling header detected - combining (%d: %d + %d)\n", RequestId(pfc),
                  context->held.terminatorCount, static_cast<int>(held->size),
                  static_cast<int>(raw->cbInBuffer));
    return context->held.terminatorCount >= 2;
}

// The first block after SEND_RESPONSE. Returns 1 when the body bytes left in *raw are to be
// taken; otherwise the notification ends with *status.
int TakeHeaderBlock(RequestContext* context, HTTP_FILTER_CONTEXT* pfc, HTTP_FILTER_RAW_DATA* raw,
                    DWORD* status) {
    *status = SF_STATUS_REQ_NEXT_NOTIFICATION;
    const uint8_t* text = static_cast<const uint8_t*>(raw->pvInData);
    uint32_t length = raw->cbInData;
    bool dangling = (context->specialFlags & DANGLING_HEADER) != 0;
    if (context->held.header.length || dangling) {
        // Join what was held back with this block (the host's block lives only for this call).
        uint32_t sum = context->held.header.length + length;
        uint8_t* joined = AllocRequestMemory(pfc, sum ? sum : 1);
        if (!joined) {
            *status = FailResponse(context, pfc, raw);
            return 0;
        }
        if (context->held.header.length) {
            memcpy(joined, context->held.header.data, context->held.header.length);
        }
        if (length) memcpy(joined + context->held.header.length, text, length);
        context->held.header = {joined, sum, sum};
        if (dangling && !CombineDanglingHeader(context, pfc, raw)) {
            // Wait for the rest of the header block; it is joined with the next block, which is
            // then taken as a first block again.
            context->delivery.rawCount = 0;
            context->specialFlags &= ~DANGLING_HEADER;
            raw->cbInData = 0;
            return 0;
        }
        text = context->held.header.data;
        length = context->held.header.length;
    }

    DataBuffer translated = {nullptr, 0, 0};
    uint32_t consumed = 0;
    int banner = Settings.BannerMode.load(std::memory_order_relaxed) == 1;
    if (!TranslateHeader(pfc, text, length, banner, &translated, &consumed)) {
        REQUEST_DEBUG("%.8X: Failed to alloc header translate buffer (%d)\n", RequestId(pfc),
                      static_cast<int>(length + 1024));
        *status = FailResponse(context, pfc, raw);
        return 0;
    }
    context->held.header = translated;
    raw->pvInData = const_cast<uint8_t*>(text + consumed);
    raw->cbInData = raw->cbInBuffer = length - consumed;
    REQUEST_DEBUG("%.8X: Header processed - (H:%d R:%d)\n", RequestId(pfc),
                  static_cast<int>(translated.length), static_cast<int>(raw->cbInData));

    if (context->delivery.streamed) {
        DataBuffer prefix = {nullptr, 0, 0};
        if (!context->negotiation.encoder->init(context, pfc, &prefix)) {
            // Nothing was sent yet: the response goes out unencoded.
            *status = PassHeldThrough(context, pfc, raw, DECLINE_CODING_FAILED);
            return 0;
        }
        if (!SendFinalHeader(context, pfc, 1, -1) ||
            !SendToClient(context, pfc, prefix.data, prefix.length)) {
            *status = FailResponse(context, pfc, raw);
            return 0;
        }
        return 1;
    }

    uint32_t size =
        context->delivery.chunked ? 102400u : static_cast<uint32_t>(context->contentLength);
    uint8_t* body = AllocRequestMemory(pfc, size);
    if (!body) {
        REQUEST_DEBUG("%.8X: Failed to alloc entire file buffer (%d)\n", RequestId(pfc),
                      static_cast<int>(size));
        // The body can still go out unencoded, with the framing the host gave it.
        *status = PassHeldThrough(context, pfc, raw, DECLINE_NO_MEMORY);
        return 0;
    }
    context->held.body = {body, 0, size};
    return 1;
}

// Appends a body block to the held body (Queued, Chunked). What one response may hold is bounded
// in size (HoldLimit: beyond it, and when the buffer cannot grow, the response is sent as the
// host made it) and in time (HOLD_SECONDS, checked as each block comes: the host hands blocks on
// as the application writes them, so a response whose application falls silent is only released
// by its next block or its end). The superseded buffers stay allocated until the request ends, so
// a response holds at most twice the bound in request memory.
DWORD HoldBody(RequestContext* context, HTTP_FILTER_CONTEXT* pfc, HTTP_FILTER_RAW_DATA* raw) {
    DataBuffer* body = &context->held.body;
    const double now = HoldClock();
    if (body->length == 0) {
        context->held.since = now;
    } else if (now - context->held.since >= HOLD_SECONDS) {
        return ReleaseHeld(context, pfc, raw);
    }
    uint32_t room = body->size - body->length;
    uint32_t take = raw->cbInData;
    if (take > room && context->delivery.chunked) {
        const uint64_t needed = uint64_t{body->length} + take;
        const uint64_t limit = HoldLimit();
        if (needed > limit) {
            REQUEST_DEBUG("%.8X: Hold limit reached [%u > %u], sending as it is\n", RequestId(pfc),
                          static_cast<unsigned>(std::min<uint64_t>(needed, UINT32_MAX)),
                          static_cast<unsigned>(limit));
            return PassHeldThrough(context, pfc, raw, DECLINE_HOLD_LIMIT);
        }
        // Doubling keeps the bytes copied by all growths below the final size.
        uint64_t size = body->size;
        while (size < needed) size *= 2;
        size = std::min(size, limit);
        uint8_t* grown = AllocRequestMemory(pfc, static_cast<uint32_t>(size));
        if (!grown) {
            REQUEST_DEBUG("%.8X: Buffer boundary exceeded [%d > %d (%d)]\n", RequestId(pfc),
                          static_cast<int>(take), static_cast<int>(room),
                          static_cast<int>(body->size));
            return PassHeldThrough(context, pfc, raw, DECLINE_NO_MEMORY);
        }
        memcpy(grown, body->data, body->length);
        *body = {grown, body->length, static_cast<uint32_t>(size)};
        room = body->size - body->length;
    }
    if (take > room) {
        REQUEST_DEBUG("%.8X: Buffer boundary exceeded [%d > %d (%d)]\n", RequestId(pfc),
                      static_cast<int>(take), static_cast<int>(room), static_cast<int>(body->size));
        take = room;  // bytes beyond the announced length are dropped
    }
    memcpy(body->data + body->length, raw->pvInData, take);
    body->length += take;
    raw->cbInData = 0;
    return SF_STATUS_REQ_HANDLED_NOTIFICATION;
}

}  // namespace

uint32_t HoldLimit() {
    const int32_t maximum = Settings.MaxFileSize.load(std::memory_order_relaxed);
    return maximum > 0 ? static_cast<uint32_t>(maximum) : HOLD_CEILING;
}

double (*HoldClock)() = TimerSeconds;

DWORD OnSendRawData(HTTP_FILTER_CONTEXT* pfc, HTTP_FILTER_RAW_DATA* raw) {
    auto* context = static_cast<RequestContext*>(pfc->pFilterContext);
    if (!context) {
        REQUEST_DEBUG("%.8X: Raw Data: No context allocated\n", RequestId(pfc));
        return SF_STATUS_REQ_NEXT_NOTIFICATION;
    }
    context->delivery.rawCount++;
    REQUEST_DEBUG("%.8X: Raw Data (E%d/S%d/R%d) [%d][%d][%d]\n", RequestId(pfc),
                  context->delivery.encode, context->delivery.sending,
                  context->delivery.phase != PHASE_NO_RESPONSE, context->delivery.rawCount,
                  static_cast<int>(raw->cbInData), static_cast<int>(raw->cbInBuffer));
    if (context->delivery.sending) return SF_STATUS_REQ_NEXT_NOTIFICATION;
    if (context->delivery.phase == PHASE_FAILED) {
        raw->cbInData = 0;
        return SF_STATUS_REQ_ERROR;
    }
    if (!context->delivery.encode) return SF_STATUS_REQ_NEXT_NOTIFICATION;
    if (context->delivery.phase == PHASE_NO_RESPONSE) {
        // Raw bytes without a SEND_RESPONSE before them (a header block the application wrote
        // itself): this request is left alone.
        SetVerdict(&context->delivery, DECLINE_NO_HEADER);
        DisableNotifications(pfc);
        ReportDecline(context, pfc, DECLINE_NO_HEADER);
        return SF_STATUS_REQ_NEXT_NOTIFICATION;
    }
    if (context->delivery.rawCount == 1) {
        DWORD status;
        if (!TakeHeaderBlock(context, pfc, raw, &status)) return status;
    }
    if (raw->cbInData == 0) return SF_STATUS_REQ_HANDLED_NOTIFICATION;
    if (!context->delivery.streamed) return HoldBody(context, pfc, raw);
    if (!StreamBlock(context, pfc, static_cast<uint8_t*>(raw->pvInData), raw->cbInData)) {
        return FailResponse(context, pfc, raw);
    }
    raw->cbInData = 0;
    return SF_STATUS_REQ_HANDLED_NOTIFICATION;
}
