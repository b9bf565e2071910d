// PREPROC_HEADERS: the request context and the first decision.
#include "preproc.h"

#include <cstring>

#include "basalt.h"
#include "base/host.h"
#include "cache/cacheuse.h"
#include "code/encoder.h"
#include "count/declines.h"
#include "decide/decision.h"
#include "decide/negotiate.h"
#include "selfcheck.h"
#include "settings/settings.h"

void InitRequestContext(RequestContext* context) {
    memset(static_cast<void*>(context), 0, sizeof(*context));
    // Read before the settings, so the settings copied below are at least as new: a body coded
    // under newer ones carries an older generation, which the cache refuses or is emptied of.
    context->cache.generation = ResponseCacheGeneration();
    context->controls.level = Settings.CompressorLevel.load(std::memory_order_relaxed);
    context->controls.memLevel = Settings.CompressorMemory.load(std::memory_order_relaxed);
    context->controls.windowBits = Settings.CompressorWindow.load(std::memory_order_relaxed);
    context->controls.strategy = Settings.CompressorStrategy.load(std::memory_order_relaxed);
    context->controls.brotliQuality = Settings.BrotliQuality.load(std::memory_order_relaxed);
    context->controls.zstdLevel = Settings.ZstdLevel.load(std::memory_order_relaxed);
    context->controls.statistics = Settings.DynamicStatistics.load(std::memory_order_relaxed);
    context->negotiation.encoder = &EncoderTable[ENCODER_NONE];
}

namespace {

// True when the request carries header `name` with a value that is not empty, or one too long
// to read (local: a REQUEST_TEXT_SIZE buffer).
bool HasValue(HTTP_FILTER_CONTEXT* pfc, HTTP_FILTER_PREPROC_HEADERS* headers, const char* name,
              char* local) {
    const char* value = nullptr;
    if (!ReadWholeHeader(pfc, headers, name, local, REQUEST_TEXT_FILL, &value)) return true;
    return value && value[0];
}

// Records the request's verdict. A request that another client's headers would have let pass (not
// one that can never be compressed: compression off, a method other than GET) still needs
// SEND_RESPONSE, so that a response that is compressible for others says it varies with
// Accept-Encoding; a declined request is reported now, since its fate is sealed.
void Settle(RequestContext* context, HTTP_FILTER_CONTEXT* pfc, DeclineReason reason) {
    SetVerdict(&context->delivery, reason);
    context->negotiation.verdict = reason;
    context->negotiation.varies = RequestVaries(reason);
    if (reason == DECLINE_NONE) return;
    if (context->negotiation.varies) {
        pfc->ServerSupportFunction(pfc, SF_REQ_DISABLE_NOTIFICATIONS, nullptr,
                                   FILTER_NOTIFICATIONS & ~SF_NOTIFY_SEND_RESPONSE, 0);
    } else {
        DisableNotifications(pfc);
    }
    ReportDecline(context, pfc, reason);
}

}  // namespace

DWORD OnPreprocHeaders(HTTP_FILTER_CONTEXT* pfc, HTTP_FILTER_PREPROC_HEADERS* headers) {
    auto* context =
        reinterpret_cast<RequestContext*>(AllocRequestMemory(pfc, sizeof(RequestContext)));
    pfc->pFilterContext = context;
    if (!context) {
        REQUEST_DEBUG("%.8X: PreProc Headers: No context allocated\n", RequestId(pfc));
        return SF_STATUS_REQ_NEXT_NOTIFICATION;
    }
    InitRequestContext(context);
    EncoderTable[ENCODER_NONE].Files.fetch_add(1, std::memory_order_relaxed);

    char text[REQUEST_TEXT_SIZE];
    if (DebugActive()) {
        int64_t requestLength = 0;
        if (ReadHeader(pfc, headers, "Content-Length:", text, REQUEST_TEXT_FILL, nullptr)) {
            requestLength = StrAtoI(text);
        }
        DebugPrint("%.8X: PreProc Headers (E%d/S%d) [C:%d]\n", RequestId(pfc),
                   context->delivery.encode, context->delivery.sending,
                   static_cast<int>(requestLength));
    }

    RequestFacts facts = {};
    facts.enabled =
        Settings.CompressorEnabled.load(std::memory_order_relaxed) != 0 && SelfCheckPassed();
    if (!facts.enabled) {
        Settle(context, pfc, JudgeRequest(&facts));
        return SF_STATUS_REQ_NEXT_NOTIFICATION;
    }

    ReadHeader(pfc, headers, "url", context->url, REQUEST_TEXT_FILL, nullptr);
    ReadServerVariable(pfc, "SERVER_NAME", context->serverName, REQUEST_TEXT_FILL);
    char method[70];
    if (!ReadHeader(pfc, headers, "method", method, sizeof(method), nullptr)) {
        StrCopyN(method, "Unknown", sizeof(method));
    }

    // Read whole: a long list may name a coding beyond the first thousand bytes.
    // One that cannot be read is taken as absent: the response then goes uncompressed.
    const char* acceptEncoding = nullptr;
    ReadWholeHeader(pfc, headers, "Accept-Encoding:", text, REQUEST_TEXT_FILL, &acceptEncoding);
    if (acceptEncoding) {
        if (acceptEncoding != text) {
            REQUEST_DEBUG("%.8X: Header buffer size limit hit (%d)\n", RequestId(pfc),
                          static_cast<int>(strlen(acceptEncoding) + 1));
        }
        context->negotiation.encoder = &EncoderTable[ChooseCoding(
            acceptEncoding, Settings.Codings.load(std::memory_order_relaxed))];
    }
    facts.coding = context->negotiation.encoder->index;
    // No body to code for a HEAD, but the header block its GET would get (RFC 9110, 9.3.2).
    facts.head = StrEqualNoCase(method, "HEAD");
    facts.get = StrEqualNoCase(method, "GET");
    // The headers that only a GET with a coding is asked about are read only for it.
    if (facts.coding != ENCODER_NONE && facts.get) {
        facts.range = HasValue(pfc, headers, "Range:", text);
        facts.http10 = Settings.SupportHTTP10.load(std::memory_order_relaxed) == 0 &&
                       ReadServerVariable(pfc, "SERVER_PROTOCOL", text, REQUEST_TEXT_FILL) &&
                       StrEqualNoCase(text, "HTTP/1.0");
        facts.proxied = Settings.SupportProxies.load(std::memory_order_relaxed) == 0 &&
                        HasValue(pfc, headers, "X-Forwarded-For:", text);
    }
    const DeclineReason reason = JudgeRequest(&facts);
    context->negotiation.head = reason == DECLINE_HEAD;
    Settle(context, pfc, reason);

    REQUEST_DEBUG("%.8X: URL %d:%s:%s:(%s)(%s)[%s]\n", RequestId(pfc), context->delivery.encode,
                  DeclineReasonText(reason), context->negotiation.encoder->name, method,
                  context->serverName, context->url);
    return SF_STATUS_REQ_NEXT_NOTIFICATION;
}
