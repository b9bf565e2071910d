// The process-wide response cache and the request path's use of it.
#include "cache/cacheuse.h"

#include <atomic>
#include <cstring>

#include "basalt.h"
#include "base/host.h"
#include "cache/recompress.h"
#include "code/encoder.h"
#include "deliver/finish.h"
#include "settings/settings.h"

namespace {

// Created before the first request and freed after the last; the cache itself is thread-safe.
ResponseCache* gCache = nullptr;
std::atomic<uint64_t> gGeneration{0};

uint64_t CacheLimit() {
    return static_cast<uint64_t>(Settings.CacheSize.load(std::memory_order_relaxed));
}

// A header's value in request memory in *value ("" when absent). Returns 0 when it is present but
// cannot be kept (no memory): the response must then not be judged on it.
int KeepHeader(HTTP_FILTER_CONTEXT* pfc, HTTP_FILTER_SEND_RESPONSE* response, const char* name,
               const char** value) {
    *value = "";
    char local[REQUEST_TEXT_SIZE];
    const char* read = nullptr;
    if (!ReadWholeHeader(pfc, response, name, local, REQUEST_TEXT_FILL, &read)) return 0;
    if (read == nullptr || read[0] == '\0') return 1;
    if (read != local) {  // a long value, already in request memory
        *value = read;
        return 1;
    }
    const uint32_t size = static_cast<uint32_t>(strlen(local)) + 1;
    char* kept = reinterpret_cast<char*>(AllocRequestMemory(pfc, size));
    if (kept == nullptr) return 0;
    memcpy(kept, local, size);
    *value = kept;
    return 1;
}

// The deflate parameters are the settings', not a page's own: a stored body serves every request
// under these settings.
bool CodedAsTheSettingsSay(const CodingControls& controls) {
    return controls.level == Settings.CompressorLevel.load(std::memory_order_relaxed) &&
           controls.memLevel == Settings.CompressorMemory.load(std::memory_order_relaxed) &&
           controls.windowBits == Settings.CompressorWindow.load(std::memory_order_relaxed) &&
           controls.strategy == Settings.CompressorStrategy.load(std::memory_order_relaxed);
}

ResponseCacheKey KeyOf(const RequestContext* context) {
    return ResponseCacheKey{context->cache.digest, context->negotiation.encoder->index,
                            context->cache.generation, context->contentType};
}

}  // namespace

int StartResponseCache() {
    gGeneration.store(0);
    if (!ResponseCacheCreate(&gCache, CacheLimit())) return 0;
    if (!StartRecompressor(gCache)) DebugPrint("Hot entries keep their first coding\n");
    return 1;
}

void StopResponseCache() {
    StopRecompressor();
    ResponseCacheDestroy(&gCache);
}

void RenewResponseCache() {
    const uint64_t generation = gGeneration.fetch_add(1) + 1;
    if (gCache != nullptr) ResponseCacheReset(gCache, generation, CacheLimit());
}

uint64_t ResponseCacheGeneration() {
    return gGeneration.load();
}

void NoteCacheCandidate(RequestContext* context, HTTP_FILTER_CONTEXT* pfc,
                        HTTP_FILTER_SEND_RESPONSE* response) {
    context->cache.candidate = 0;
    if (gCache == nullptr || CacheLimit() == 0 || context->delivery.streamed ||
        context->controls.statistics || !CodedAsTheSettingsSay(context->controls)) {
        return;
    }
    const char* cacheControl = "";
    const char* vary = "";
    const char* cookie = "";
    if (!KeepHeader(pfc, response, "Cache-Control:", &cacheControl) ||
        !KeepHeader(pfc, response, "Vary:", &vary) ||
        !KeepHeader(pfc, response, "Set-Cookie:", &cookie)) {
        return;
    }
    const int setsCookie = cookie[0] != '\0';
    // A chunked body's length is known only at its end.
    const int64_t length = context->delivery.chunked ? -1 : context->contentLength;
    // Only GET requests reach SEND_RESPONSE with a coding, and only a 200 is compressed.
    const CacheCandidate candidate = {"GET",
                                      200,
                                      setsCookie,
                                      cacheControl,
                                      vary,
                                      length,
                                      Settings.MinFileSize.load(std::memory_order_relaxed),
                                      Settings.MaxFileSize.load(std::memory_order_relaxed)};
    int32_t refusal = CACHE_STORABLE;
    context->cache.candidate = ResponseMayBeCached(&candidate, &refusal);
    REQUEST_DEBUG("%.8X: Cache candidate %d (%s)\n", RequestId(pfc), context->cache.candidate,
                  CacheRefusalName(refusal));
}

int AnswerFromCache(RequestContext* context, HTTP_FILTER_CONTEXT* pfc, const DataBuffer* held,
                    DWORD* status) {
    if (gCache == nullptr) return 0;
    // The body in hand names the entry: a hit is the coding of these very bytes.
    if (!DigestBody(held->data, held->length, &context->cache.digest)) {
        context->cache.candidate = 0;
        return 0;
    }
    const ResponseCacheKey key = KeyOf(context);
    const CachedBody* body = nullptr;
    int32_t hot = 0;
    if (!ResponseCacheLookup(gCache, &key, &body, &hot)) return 0;
    context->cache.hit = 1;
    context->coding.bytesIn = static_cast<int32_t>(body->originalLength);
    context->coding.bytesOut = static_cast<int32_t>(body->length);
    REQUEST_DEBUG("%.8X: Answered from the cache (%d)\n", RequestId(pfc),
                  static_cast<int>(body->length));
    // The host has copied the bytes once WriteClient returns: the body may go back at once.
    const int sent = SendFinalHeader(context, pfc, 1, body->length) &&
                     SendToClient(context, pfc, body->data, body->length);
    ResponseCacheRelease(&body);
    *status = sent ? SF_STATUS_REQ_NEXT_NOTIFICATION : CloseResponse(context, pfc);
    // Sent first: the copy for the background coder never holds up the response.
    if (hot && QueueRecompression(&key, held->data, held->length, context->url)) {
        REQUEST_DEBUG("%.8X: Hot, queued for recompression\n", RequestId(pfc));
    }
    return 1;
}

void StoreInCache(RequestContext* context, const DataBuffer* coded, uint32_t originalLength) {
    if (gCache == nullptr) return;
    const ResponseCacheKey key = KeyOf(context);
    ResponseCacheStore(gCache, &key, coded->data, coded->length, originalLength);
}

void GetFilterCacheStats(ResponseCacheStats* stats) {
    BASALT_CHECK(stats);
    *stats = ResponseCacheStats{};
    if (gCache != nullptr) ResponseCacheGetStats(gCache, stats);
}
