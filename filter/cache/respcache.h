// A cache of compressed response bodies, so that a body that comes again is
// compressed once per coding and settings rather than on every request.
//
// What it promises: a hit never changes what a client receives. A coded body
// is stored under the SHA-256 digest of the very bytes it was made from
// (bodydigest.h), with the coding, the settings generation it was compressed
// under and the response's Content-Type; the request path looks it up with the
// digest of the body it holds in full. So a hit is only ever the coding of the
// body in hand: a per-user page, a changed file that kept its validators or a
// body cut short can never be answered with another body's bytes. Repeated
// bodies hit wherever they come from: any URL, any host, with or without
// validators. A hit hands out the stored body only: the header block of a hit
// is the one the current response gets from a fresh compression, with the
// stored length as its Content-Length.
//
// Memory: every entry is one allocation (its record, key and body) whose
// usable size, allocation header and index node are counted against a byte
// limit (0 = the cache is off); storing past it evicts the least recently used
// entries, and one entry may take at most a quarter of the limit. Large
// entries are mapped pages of their own, which go back to the system when the
// entry is freed, whichever thread frees it. A lookup hands out a
// reference-counted, immutable body: an entry evicted or cleared while a hit
// is being sent stays in memory until its last holder releases it, so its
// bytes are never freed or changed under a reader (such entries no longer
// count against the limit).
//
// Hot entries: an entry hit CACHE_HOT_HITS times is reported hot once, so that
// it can be coded again at the coding's best level in the background
// (recompress.h) and replaced by the smaller result: a replacement is another
// coding of the same bytes under the same key, so a hit still sends the body
// in hand. Work on the side (a copy of the body, the coder's memory) is
// reserved against the same limit as the entries.
//
// Threads: every operation may be called from any thread at once; one lock
// guards the index and is held only to find, insert or unlink, never while
// bytes are copied or freed. The request path reaches it through cacheuse.h.
#pragma once

#include <cstdint>

#include "cache/bodydigest.h"

struct ResponseCache;

// What identifies a stored body.
struct ResponseCacheKey {
    BodyDigest body;          // the digest of the uncompressed body the entry is made from
    int32_t coding;           // its EncoderIndex (code/encoder.h)
    uint64_t generation;      // the settings generation the body is compressed under
    const char* contentType;  // the response's "Content-Type:" ("" when absent)
};

// A stored body as a hit sends it. Immutable while held.
struct CachedBody {
    const uint8_t* data;      // the coded bytes, gzip framing included
    uint32_t length;          // their number: the Content-Length of a hit
    uint32_t originalLength;  // the uncompressed length, for statistics and the activity log
    int32_t recoded;          // 1: it replaced the first coding (ResponseCacheReplace)
};

// Hits after which an entry is hot.
constexpr int32_t CACHE_HOT_HITS = 3;

// Creates an empty cache that holds up to limitBytes (0: off; every store is
// refused) for settings generation 0. Returns 0 when no memory is left.
int ResponseCacheCreate(ResponseCache** cache, uint64_t limitBytes);
// Frees the cache and clears *cache; bodies still held stay valid until
// released.
void ResponseCacheDestroy(ResponseCache** cache);

// Empties the cache and sets the generation it stores from now on and its
// limit; for every configuration reload. Bodies still held stay valid until
// released. Returns 1.
int ResponseCacheReset(ResponseCache* cache, uint64_t generation, uint64_t limitBytes);

// 1 and *body = a held body when the key is stored (it becomes the most
// recently used); 0 and *body = null otherwise. A held body must be released.
// *hot (may be null) is 1 on the one hit that makes an entry hot (never for a
// replaced one), else 0.
int ResponseCacheLookup(ResponseCache* cache, const ResponseCacheKey* key, const CachedBody** body,
                        int32_t* hot);
// Gives a body back and clears *body; the last holder of an evicted body frees
// it. Needs no cache: a body may be released after its cache is gone.
void ResponseCacheRelease(const CachedBody** body);

// Copies length coded bytes into the cache under key. Returns 1 when stored;
// 0 when the cache is off, the key belongs to another generation, the entry is
// larger than a quarter of the limit, no memory is left, or the key is already
// stored (the body stored first stays).
int ResponseCacheStore(ResponseCache* cache, const ResponseCacheKey* key, const uint8_t* data,
                       uint32_t length, uint32_t originalLength);

// Replaces the body stored under key by another coding of the same bytes,
// when key is still stored and the new body is shorter; held copies of the old
// one stay valid until released. Returns 1 when replaced, with *saved the bytes
// each hit saves from now on; 0 otherwise (nothing changes).
int ResponseCacheReplace(ResponseCache* cache, const ResponseCacheKey* key, const uint8_t* data,
                         uint32_t length, uint32_t* saved);

// Reserves bytes of the limit for work outside the entries, evicting the
// least recently used entries to make room. Returns 1, or 0 when the cache is
// off or the bytes exceed a quarter of the limit. ResponseCacheUnreserve gives
// them back; a reset of the cache keeps what is reserved.
int ResponseCacheReserve(ResponseCache* cache, uint64_t bytes);
void ResponseCacheUnreserve(ResponseCache* cache, uint64_t bytes);

struct ResponseCacheStats {
    int64_t entries;    // bodies stored now
    int64_t bytes;      // what they count against the limit
    int64_t limit;      // the limit in bytes
    int64_t hits;       // lookups answered
    int64_t misses;     // lookups not answered
    int64_t stores;     // bodies stored
    int64_t evictions;  // bodies evicted to make room
    int64_t reserved;   // of bytes, what is reserved for work outside the entries
    int64_t replaced;   // bodies replaced by a shorter coding
    int64_t saved;      // bytes the replacements saved the hits since
};
void ResponseCacheGetStats(ResponseCache* cache, ResponseCacheStats* stats);

// Why a response may not be stored; CACHE_STORABLE when it may.
constexpr int32_t CACHE_STORABLE = 0;
constexpr int32_t CACHE_NOT_GET = 1;      // the request's method is not GET
constexpr int32_t CACHE_NOT_OK = 2;       // the status is not 200
constexpr int32_t CACHE_SET_COOKIE = 3;   // the response sets a cookie
constexpr int32_t CACHE_NO_STORE = 4;     // "Cache-Control: no-store"
constexpr int32_t CACHE_PRIVATE = 5;      // "Cache-Control: private"
constexpr int32_t CACHE_VARY = 6;         // it varies on more than Accept-Encoding
constexpr int32_t CACHE_SIZE_LIMITS = 7;  // the body is outside MinFileSize to MaxFileSize

// The facts of a response that decide whether it may be stored. Private and
// per-user responses are kept out although a hit could not mix them up: the
// cache holds only what any client may be sent.
struct CacheCandidate {
    const char* method;        // the request's method
    int32_t status;            // the response's status code
    int32_t setsCookie;        // 1: the response has a "Set-Cookie:" header
    const char* cacheControl;  // "Cache-Control:"
    const char* vary;          // "Vary:"
    int64_t bodyLength;        // the uncompressed body's length; -1 when not known yet
    int32_t minFileSize;       // the settings' size limits (0: no bound)
    int32_t maxFileSize;
};

// 1 when the response may be stored; 0 otherwise, with the first reason in
// *refusal (CACHE_STORABLE on success).
int ResponseMayBeCached(const CacheCandidate* candidate, int32_t* refusal);
// The reason's name for debug lines ("not GET", ...).
const char* CacheRefusalName(int32_t refusal);
