// SEND_RESPONSE: rule evaluation, size limits, control headers and delivery mode.
#include "response.h"

#include <cstring>

#include "base/host.h"
#include "base/product.h"
#include "cache/cacheuse.h"
#include "code/encoder.h"
#include "count/counters.h"
#include "count/declines.h"
#include "decide/decision.h"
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

enum ControlTarget {
    CONTROL_ENABLED,
    CONTROL_LEVEL,
    CONTROL_MEMORY,
    CONTROL_WINDOW,
    CONTROL_STRATEGY,
    CONTROL_STATISTICS,
    CONTROL_STREAM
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
    {"Compress-Stream:", CONTROL_STREAM, "%.8X: Compress-Stream detected [%s]->%d\n"},
};

// What a page's "Compress-" headers ask beyond the codec's settings: 1 or 0, or -1 when the header
// is absent or says neither.
struct PageControls {
    int32_t enabled;  // "Compress-Enabled:"
    int32_t stream;   // "Compress-Stream:": coded block by block and flushed at once, never held
};

// A page may tune its own compression with "Compress-" headers; they override the settings for
// this response and are removed, since they are meant for the filter, not for the client.
void ApplyHeaderControl(RequestContext* context, HTTP_FILTER_CONTEXT* pfc,
                        HTTP_FILTER_SEND_RESPONSE* response, PageControls* page) {
    *page = PageControls{-1, -1};
    char text[REQUEST_TEXT_SIZE];
    for (const ControlHeader& header : kControlHeaders) {
        DWORD needed = 0;
        int read = ReadHeader(pfc, response, header.name, text, REQUEST_TEXT_FILL, &needed);
        if (!read && needed == 0) continue;  // absent
        int32_t* field = nullptr;
        int32_t value = 0;
        switch (header.target) {
            case CONTROL_ENABLED:
                StrToBool(text, &page->enabled, -1);
                field = &page->enabled;
                break;
            case CONTROL_STREAM:
                StrToBool(text, &page->stream, -1);
                field = &page->stream;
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
        const bool truthValue = header.target == CONTROL_ENABLED ||
                                header.target == CONTROL_STATISTICS ||
                                header.target == CONTROL_STREAM;
        if (read && !truthValue) {
            *field = value;
        }
        REQUEST_DEBUG(header.line, RequestId(pfc), text, *field);
        SetResponseHeader(pfc, response, header.name, "");
    }
}

// Reads what the verdict needs of a response with a body in full (200), or without one (206, 304:
// no length, no framing, and a 304 usually without a type), and asks it: would it be compressed
// for this request if the client accepted a coding? The same answer decides Vary for clients that
// accept none. Sets the length and mode the body would travel in.
DeclineReason JudgeResponse(RequestContext* context, HTTP_FILTER_CONTEXT* pfc,
                            HTTP_FILTER_SEND_RESPONSE* response, bool full, bool* typeTooLong) {
    DWORD typeNeeded = 0;
    int typeKnown = ReadHeader(pfc, response, "Content-Type:", context->contentType,
                               REQUEST_TEXT_FILL, &typeNeeded);
    // A type too long for contentType is tested as empty and left in the response as it is.
    *typeTooLong = typeNeeded > 0;
    bool typeMissing = !typeKnown && typeNeeded == 0;

    ResponseFacts facts = {};
    facts.whole = full;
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
    facts.rulesAllow = EvaluateRules(pfc, &targets, &context->specialFlags);
    MutexUnlock(RulesLock);

    PageControls page = {-1, -1};
    if (Settings.HeaderControl.load(std::memory_order_relaxed)) {
        ApplyHeaderControl(context, pfc, response, &page);
    }
    facts.pageEnabled = page.enabled;
    if (Settings.BannerMode.load(std::memory_order_relaxed) == 2) {
        char banner[80];
        StrFormat(banner, sizeof(banner), "%s/%s", PRODUCT_NAME, PRODUCT_VERSION);
        SetResponseHeader(pfc, response, "Compression:", banner);
    }

    char text[REQUEST_TEXT_SIZE];
    DWORD needed = 0;
    if (full) {
        facts.lengthKnown =
            ReadHeader(pfc, response, "Content-Length:", text, REQUEST_TEXT_FILL, nullptr);
        facts.length = facts.lengthKnown ? StrAtoI(text) : 0;
        facts.minimum = Settings.MinFileSize.load(std::memory_order_relaxed);
        // Without a MaxFileSize the hold's ceiling bounds what may be held.
        facts.maximum = HoldLimit();
        if (ReadHeader(pfc, response, "Transfer-Encoding:", text, REQUEST_TEXT_FILL, &needed) ||
            needed > 0) {
            facts.chunked = StrEqualNoCase(text, "chunked");
            // Any other transfer coding frames the body in a way the filter cannot undo.
            facts.otherTransfer = !facts.chunked;
        }
        // Events are wanted as they happen; a page may ask the same for any type.
        facts.eventStream =
            StrStartsWithNoCase(context->contentType, "text/event-stream") || page.stream == 1;
        facts.supportStreamed = Settings.SupportStreamed.load(std::memory_order_relaxed);
        facts.supportChunked = Settings.SupportChunked.load(std::memory_order_relaxed);
    }
    facts.encoded =
        ReadHeader(pfc, response, "Content-Encoding:", text, REQUEST_TEXT_FILL, &needed) ||
        needed > 0;

    const DeclineReason reason = ::JudgeResponse(&facts);
    context->contentLength = Clamp(facts.length, INT32_MIN, INT32_MAX);
    const DeliveryMode mode = ChooseDeliveryMode(&facts);
    context->delivery.streamed = mode.streamed;
    context->delivery.chunked = mode.chunked;
    REQUEST_DEBUG("%.8X: Response judged [%s] (L:%d S%d C%d)\n", RequestId(pfc),
                  DeclineReasonText(reason), context->contentLength, mode.streamed, mode.chunked);
    return reason;
}

// The response goes out as the host made it: the verdict is recorded, the filter asks for no
// further notification, and a response the request let pass is reported (a request declined on
// its own was reported in PREPROC_HEADERS).
void Decline(RequestContext* context, HTTP_FILTER_CONTEXT* pfc, DeclineReason reason) {
    const int passed = context->negotiation.verdict == DECLINE_NONE;
    SetVerdict(&context->delivery, reason);
    DisableNotifications(pfc);
    if (passed) ReportDecline(context, pfc, reason);
}

}  // namespace

DWORD OnSendResponse(HTTP_FILTER_CONTEXT* pfc, HTTP_FILTER_SEND_RESPONSE* response) {
    auto* context = static_cast<RequestContext*>(pfc->pFilterContext);
    if (!context) {
        REQUEST_DEBUG("%.8X: Send Response: No context allocated\n", RequestId(pfc));
        return SF_STATUS_REQ_NEXT_NOTIFICATION;
    }
    if (context->delivery.phase == PHASE_NO_RESPONSE) context->delivery.phase = PHASE_JUDGED;
    const DeclineReason requestVerdict = static_cast<DeclineReason>(context->negotiation.verdict);
    SetVerdict(&context->delivery, requestVerdict);
    context->delivery.rawCount = 0;
    const int passed = requestVerdict == DECLINE_NONE;
    REQUEST_DEBUG("%.8X: Send Response (E%d/S%d/I%d) (%d)\n", RequestId(pfc),
                  context->delivery.encode, context->delivery.sending, passed,
                  static_cast<int>(response->HttpStatus));
    if (!passed && !context->negotiation.varies) return SF_STATUS_REQ_NEXT_NOTIFICATION;
    const DWORD status = response->HttpStatus;
    DeclineReason reason = JudgeStatus(status);
    if (reason == DECLINE_INTERIM) {
        // The interim response passes; the final one brings its own SEND_RESPONSE.
        SetVerdict(&context->delivery, reason);
        return SF_STATUS_REQ_NEXT_NOTIFICATION;
    }
    if (reason != DECLINE_NONE) {
        REQUEST_DEBUG("%.8X: Unsupported return code [%d]\n", RequestId(pfc),
                      static_cast<int>(status));
        Decline(context, pfc, passed ? reason : requestVerdict);
        return SF_STATUS_REQ_NEXT_NOTIFICATION;
    }
    // Only a 200 is compressed; a partial answer (206) and a revalidation (304) of a
    // representation that is compressed for others still tell caches so.
    const bool full = status == 200;
    bool typeTooLong = false;
    reason = JudgeResponse(context, pfc, response, full, &typeTooLong);
    if (reason != DECLINE_NONE || !passed) {
        if (reason == DECLINE_NONE || reason == DECLINE_NOT_WHOLE) {
            if (full && context->negotiation.head) {
                AnnounceHeadOfCoding(context, pfc, response);
            } else {
                // The client's copy of a 304 is the compressed one: its tag was weakened.
                AnnounceVariants(pfc, response, passed && status == 304);
            }
        }
        REQUEST_DEBUG("%.8X: Encoding skipped\n", RequestId(pfc));
        Decline(context, pfc, passed ? reason : requestVerdict);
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
