// The response cache on the request path: one process-wide cache of compressed bodies
// (respcache.h), bounded by the CacheSize setting and emptied whenever a configuration is applied.
//
// A response is a candidate when SEND_RESPONSE finds it storable (ResponseMayBeCached) and held
// whole with the compression the settings give (no statistics markers, no "Compress-" header
// that changed the deflate parameters). At END_OF_REQUEST, once its whole body has come, the
// body's digest names the entry: a candidate is answered with the coding stored for these very
// bytes when there is one; otherwise it is compressed, sent, and its coded body stored once it
// went out whole. Either way the header block is the one the filter built for this response, so
// a hit differs from a fresh compression only in the work saved. The hit that makes an entry hot
// queues the body for recompression at the coding's best level (recompress.h).
#pragma once

#include <cstdint>

#include "base/request.h"
#include "cache/respcache.h"
#include "isapi/httpfilter.h"

// GetFilterVersion: creates the cache with the current settings (generation 0) and starts its
// recompressor. Returns 0 when no memory is left; the filter then runs without a cache.
int StartResponseCache();
// TerminateFilter, once no request runs: stops the recompressor and frees the cache.
void StopResponseCache();
// Applying a configuration, after the settings are stored: a new settings generation, the cache
// emptied and limited to CacheSize. Requests that began under the old settings can no longer
// store or find anything.
void RenewResponseCache();
// The settings generation in force; read by InitRequestContext before the settings it copies.
uint64_t ResponseCacheGeneration();

// SEND_RESPONSE of a response that will be compressed, before the filter edits its headers: marks
// the request a candidate and keeps its validators.
void NoteCacheCandidate(RequestContext* context, HTTP_FILTER_CONTEXT* pfc,
                        HTTP_FILTER_SEND_RESPONSE* response);
// END_OF_REQUEST of a candidate whose whole body is held: 1 when the coding of exactly these
// bytes answered it (its counts are in the request's coding record, *status is the
// notification's status: the response was sent, or its connection closed); 0 when none is stored
// (the request keeps the held body's digest for StoreInCache).
int AnswerFromCache(RequestContext* context, HTTP_FILTER_CONTEXT* pfc, const DataBuffer* held,
                    DWORD* status);
// END_OF_REQUEST of a candidate just compressed, once its coded body was written to the client
// whole: stores that body. A response that failed on the way is never stored.
void StoreInCache(RequestContext* context, const DataBuffer* coded, uint32_t originalLength);

// The counts of the process-wide cache (all zero without one).
void GetFilterCacheStats(ResponseCacheStats* stats);
