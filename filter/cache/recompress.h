// Hot cache entries coded again at their coding's best level.
//
// A body coded as it is sent takes the level a response can wait for (gzip 8, br 5, zstd 5); a
// body sent again and again is worth the best the coding can do (brotli 11, zstd 19, libdeflate
// 12 for gzip and deflate), which costs ten to a thousand times the time. When an entry of the
// response cache becomes hot (respcache.h: CACHE_HOT_HITS hits), the request that made it hot
// queues a copy of the uncoded body it holds; one background thread at the lowest priority codes
// it and replaces the entry when the result is shorter. The worker never holds up a response: the
// request only copies the body into the queue (or gives up when the queue is full), hits go on
// being answered with the first coding until the replacement, and held copies of that one stay
// valid. The queue holds RECOMPRESS_QUEUE_LENGTH bodies at most; each job reserves its body's
// copy, its output and an allowance for the coder's memory against the cache's limit.
#pragma once

#include <cstdint>

#include "cache/respcache.h"

constexpr int RECOMPRESS_QUEUE_LENGTH = 8;

// Starts the worker for cache. Returns 0 when the thread cannot start (hot entries then keep their
// first coding).
int StartRecompressor(ResponseCache* cache);
// Stops the worker: bodies still queued are dropped, the one being coded is finished first (at
// most a second or two for the largest body a cache entry may hold), then the thread ends.
void StopRecompressor();

// Queues a hot entry's uncoded body (length bytes, copied) for its key; url names it in the
// activity log. Returns 1 when queued; 0 when the worker is not running, the queue is full, the
// key's coding has no better level, or the cache cannot reserve the job's memory.
int QueueRecompression(const ResponseCacheKey* key, const uint8_t* body, uint32_t length,
                       const char* url);

// Waits until the queue is empty and no body is being coded, at most limitMs; 1 when idle.
int RecompressorIdle(int limitMs);
