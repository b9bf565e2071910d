// SEND_RESPONSE: rule evaluation, size limits, control headers and delivery mode.
#include "response.h"

#include <cstring>

#include "base/host.h"
#include "base/product.h"
#include "cache/cacheuse.h"
#include "code/encoder.h"
#include "count/counters.h"
#include "decide/rules.h"
#include "deliver/finish.h"
#include "rawdata.h"
#include "settings/settings.h"

void SplitUrl(const char* serverName, const char* url, UrlParts* parts) {
    StrCopyN(parts->fullUrl, serverName, sizeof(parts->fullUrl));
    int used = StrLength(parts->fullUrl);
    StrCopyN(parts->fullUrl + used, url, static_cast<int>(sizeof(parts->fullUrl)) - used);

    StrCopyN(parts->path, url, sizeof(parts->path));
    char* query = strchr(parts->path, '?');
    if (query) *query = 0;
    parts->fileName[0] = 0;
    parts->extension[0] = 0;
    char* slash = strrchr(parts->path, '/');
    if (!slash) return;
    StrCopyN(parts->fileName, slash + 1, sizeof(parts->fileName));
    slash[1] = 0;
    char* dot = strrchr(parts->fileName, '.');
    if (dot) StrCopyN(parts->extension, dot + 1, sizeof(parts->extension));
}

namespace {

int32_t Clamp(int64_t value, int32_t low, int32_t high) {
    return value <= low ? low : value >= high ? high : static_cast<int32_t>(value);
}

// A body is held whole only when its announced length fits the bounds; one without a length
// can only be compressed block by block as it comes (Streamed).
void ChooseLengthAndMode(RequestContext* context, HTTP_FILTER_CONTEXT* pfc,
                         HTTP_FILTER_SEND_RESPONSE* response) {
    context->contentLength = 0;
    char text[REQUEST_TEXT_SIZE];
    if (ReadHeader(pfc, response, "Content-Length:", text, REQUEST_TEXT_FILL, nullptr)) {
        int64_t length = StrAtoI(text);
        int32_t minimum = Settings.MinFileSize.load(std::memory_order_relaxed);
        // Without a MaxFileSize the hold's ceiling bounds what may be held.
        int64_t maximum = HoldLimit();
        context->contentLength = Clamp(length, INT32_MIN, INT32_MAX);
        if (minimum > 0 && length < minimum) {
            REQUEST_DEBUG("%.8X: File too small, disabling (%d < %d)\n", RequestId(pfc),
                          context->contentLength, minimum);
            context->delivery.encode = 0;
        } else if (length > maximum) {
            REQUEST_DEBUG("%.8X: File too large, disabling (%d > %d)\n", RequestId(pfc),
                          context->contentLength, static_cast<int>(maximum));
            context->delivery.encode = 0;
        }
    }
    if (context->contentLength <= 0) {
        context->delivery.streamed = 1;
        context->delivery.chunked = 0;
        if (Settings.SupportStreamed.load(std::memory_order_relaxed) == 0)
            context->delivery.encode = 0;
    }
}

enum ControlTarget {
    CONTROL_ENABLED,
    CONTROL_LEVEL,
    CONTROL_MEMORY,
    CONTROL_WINDOW,
    CONTROL_STRATEGY,
    CONTROL_STATISTICS
};

struct ControlHeader {
    const char* name;
    ControlTarget target;
    const char* line;
};

constexpr ControlHeader kControlHeaders[] = {
    {"Compress-Enabled:", CONTROL_ENABLED, "%.8X: Compress-Enabled detected [%s]->%d\n"},
    {"Compress-Level:", CONTROL_LEVEL, "%.8X: Compress-Level detected [%s]->%d\n"},
    {"Compress-Memory:", CONTROL_MEMORY, "%.8X: Compress-Memory detected [%s]->%d\n"},
    {"Compress-Window:", CONTROL_WINDOW, "%.8X: Compress-Window detected [%s]->%d\n"},
    {"Compress-Strategy:", CONTROL_STRATEGY, "%.8X: Compress-Strategy detected [%s]->%d\n"},
    {"Compress-Statistics:", CONTROL_STATISTICS, "%.8X: Compress-Statistics detected [%s]->%d\n"},
};

// A page may tune its own compression with "Compress-" headers; they override the settings for
// this response and are removed, since they are meant for the filter, not for the client.
void ApplyHeaderControl(RequestContext* context, HTTP_FILTER_CONTEXT* pfc,
                        HTTP_FILTER_SEND_RESPONSE* response) {
    char text[REQUEST_TEXT_SIZE];
    for (const ControlHeader& header : kControlHeaders) {
        DWORD needed = 0;
        int read = ReadHeader(pfc, response, header.name, text, REQUEST_TEXT_FILL, &needed);
        if (!read && needed == 0) continue;  // absent
        int32_t* field = nullptr;
        int32_t value = 0;
        switch (header.target) {
            case CONTROL_ENABLED:
                StrToBool(text, &context->delivery.encode, context->delivery.encode);
                field = &context->delivery.encode;
                break;
            case CONTROL_LEVEL:
                field = &context->controls.level;
                value = Clamp(StrAtoI(text), 1, 9);
                break;
            case CONTROL_MEMORY:
                field = &context->controls.memLevel;
                value = Clamp(StrAtoI(text), 1, 9);
                break;
            case CONTROL_WINDOW:
                field = &context->controls.windowBits;
                value = Clamp(StrAtoI(text), 9, 15);
                break;
            case CONTROL_STRATEGY: {
                int64_t strategy = StrAtoI(text);
                field = &context->controls.strategy;
                value = (strategy == 1 || strategy == 2) ? static_cast<int32_t>(strategy) : 0;
                break;
            }
            case CONTROL_STATISTICS:
                StrToBool(text, &context->controls.statistics, context->controls.statistics);
                field = &context->controls.statistics;
                break;
        }
        // A value too long to read counts as absent; the header is removed all the same.
        if (read && header.target != CONTROL_ENABLED && header.target != CONTROL_STATISTICS) {
            *field = value;
        }
        REQUEST_DEBUG(header.line, RequestId(pfc), text, *field);
        SetResponseHeader(pfc, response, header.name, "");
    }
}

// For a response with a body in full (200), or without one (206, 304: no length, no framing, and
// a 304 usually without a type): would it be compressed for this request if the client accepted a
// coding? The same answer decides Vary for clients that accept none. Leaves encode set to it.
void JudgeResponse(RequestContext* context, HTTP_FILTER_CONTEXT* pfc,
                   HTTP_FILTER_SEND_RESPONSE* response, bool full, bool* typeTooLong) {
    DWORD typeNeeded = 0;
    int typeKnown = ReadHeader(pfc, response, "Content-Type:", context->contentType,
                               REQUEST_TEXT_FILL, &typeNeeded);
    // A type too long for contentType is tested as empty and left in the response as it is.
    *typeTooLong = typeNeeded > 0;
    bool typeMissing = !typeKnown && typeNeeded == 0;

    UrlParts parts;
    MutexLock(RulesLock, -1, __FILE__, __LINE__);
    SplitUrl(context->serverName, context->url, &parts);
    REQUEST_DEBUG("%.8X: URL split [%s][%s][%s]->[%s]\n", RequestId(pfc), parts.path,
                  parts.fileName, parts.extension, parts.fullUrl);
    if (Settings.DynamicStatisticsFilename[0]) {
        context->controls.statistics =
            StrEqualNoCase(parts.fileName, Settings.DynamicStatisticsFilename);
    }
    RuleTargets targets = {full || !typeMissing ? context->contentType : nullptr, parts.extension,
                           parts.fileName, parts.path, parts.fullUrl};
    context->delivery.encode = EvaluateRules(pfc, &targets, &context->specialFlags);
    MutexUnlock(RulesLock);

    int lengthChosen = context->delivery.encode;
    if (context->delivery.encode && full) ChooseLengthAndMode(context, pfc, response);
    if (Settings.HeaderControl.load(std::memory_order_relaxed)) {
        ApplyHeaderControl(context, pfc, response);
        // A page that switched compression on itself needs its length and mode like any other.
        if (context->delivery.encode && !lengthChosen && full)
            ChooseLengthAndMode(context, pfc, response);
    }
    if (Settings.BannerMode.load(std::memory_order_relaxed) == 2) {
        char banner[80];
        StrFormat(banner, sizeof(banner), "%s/%s", PRODUCT_NAME, PRODUCT_VERSION);
        SetResponseHeader(pfc, response, "Compression:", banner);
    }

    char text[REQUEST_TEXT_SIZE];
    DWORD needed = 0;
    if (context->delivery.encode && full &&
        (ReadHeader(pfc, response, "Transfer-Encoding:", text, REQUEST_TEXT_FILL, &needed) ||
         needed > 0)) {
        if (StrEqualNoCase(text, "chunked")) {
            context->delivery.streamed = 0;
            context->delivery.chunked = 1;
            if (Settings.SupportChunked.load(std::memory_order_relaxed) == 0)
                context->delivery.encode = 0;
            REQUEST_DEBUG("%.8X: Chunked encoding detected [%s]->%d\n", RequestId(pfc), text,
                          context->delivery.encode);
        } else {
            // Any other transfer coding frames the body in a way the filter cannot undo.
            REQUEST_DEBUG("%.8X: Transfer coding not supported [%s]\n", RequestId(pfc), text);
            context->delivery.encode = 0;
        }
    }
    // Events are worth nothing late: an event stream is never held, whatever its framing.
    if (context->delivery.encode && full &&
        StrStartsWithNoCase(context->contentType, "text/event-stream")) {
        context->delivery.streamed = 1;
        if (Settings.SupportStreamed.load(std::memory_order_relaxed) == 0)
            context->delivery.encode = 0;
        REQUEST_DEBUG("%.8X: Event stream ->%d\n", RequestId(pfc), context->delivery.encode);
    }
    if (context->delivery.encode &&
        (ReadHeader(pfc, response, "Content-Encoding:", text, REQUEST_TEXT_FILL, &needed) ||
         needed > 0)) {
        REQUEST_DEBUG("%.8X: Data already encoded\n", RequestId(pfc));
        context->delivery.encode = 0;
    }
}

}  // namespace

DWORD OnSendResponse(HTTP_FILTER_CONTEXT* pfc, HTTP_FILTER_SEND_RESPONSE* response) {
    auto* context = static_cast<RequestContext*>(pfc->pFilterContext);
    if (!context) {
        REQUEST_DEBUG("%.8X: Send Response: No context allocated\n", RequestId(pfc));
        return SF_STATUS_REQ_NEXT_NOTIFICATION;
    }
    if (context->delivery.phase == PHASE_NO_RESPONSE) context->delivery.phase = PHASE_JUDGED;
    context->delivery.encode = context->negotiation.accepted;
    context->delivery.rawCount = 0;
    REQUEST_DEBUG("%.8X: Send Response (E%d/S%d/I%d) (%d)\n", RequestId(pfc),
                  context->delivery.encode, context->delivery.sending,
                  context->negotiation.accepted, static_cast<int>(response->HttpStatus));
    const int passed = context->delivery.encode;
    if (!passed && !context->negotiation.varies) return SF_STATUS_REQ_NEXT_NOTIFICATION;
    const DWORD status = response->HttpStatus;
    if (status == 100) {
        // The interim response passes; the final one brings its own SEND_RESPONSE.
        context->delivery.encode = 0;
        return SF_STATUS_REQ_NEXT_NOTIFICATION;
    }
    // Only a 200 is compressed; a partial answer (206) and a revalidation (304) of a
    // representation that is compressed for others still tell caches so.
    const bool full = status == 200;
    if (!full && status != 206 && status != 304) {
        REQUEST_DEBUG("%.8X: Unsupported return code [%d]\n", RequestId(pfc),
                      static_cast<int>(status));
        context->delivery.encode = 0;
        DisableNotifications(pfc);
        return SF_STATUS_REQ_NEXT_NOTIFICATION;
    }
    bool typeTooLong = false;
    JudgeResponse(context, pfc, response, full, &typeTooLong);
    const int compressible = context->delivery.encode;
    if (!compressible || !full || !passed) {
        if (compressible && full && context->negotiation.head) {
            AnnounceHeadOfCoding(context, pfc, response);
        } else if (compressible) {
            // The client's copy of a 304 is the compressed one: its tag was weakened.
            AnnounceVariants(pfc, response, passed && status == 304);
        }
        REQUEST_DEBUG("%.8X: Encoding skipped\n", RequestId(pfc));
        context->delivery.encode = 0;
        DisableNotifications(pfc);
        return SF_STATUS_REQ_NEXT_NOTIFICATION;
    }

    if (context->delivery.streamed) {
        REQUEST_DEBUG("%.8X: Streamed mode\n", RequestId(pfc));
    } else if (context->delivery.chunked) {
        REQUEST_DEBUG("%.8X: Chunked mode\n", RequestId(pfc));
    } else {
        REQUEST_DEBUG("%.8X: Queued mode\n", RequestId(pfc));
    }
    RaiseConnectionCounters(context);
    // The validators and cache directives as the application sent them, before Vary and ETag
    // change.
    NoteCacheCandidate(context, pfc, response);
    AnnounceCoding(context, pfc, response, typeTooLong);
    return SF_STATUS_REQ_NEXT_NOTIFICATION;
}
