// The compressed-response cache: a hash index from key bytes to entry and an
// intrusive least-recently-used list, both under one lock; entries are
// reference counted (one reference held by the index, one per lookup).
#include "cache/respcache.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

#include "basalt.h"

namespace {

// The index's node and its share of the bucket array, with their allocation
// headers, counted on top of each entry's own block.
constexpr uint64_t kIndexOverhead = 96;
// What malloc keeps in front of a block it hands out.
constexpr uint64_t kAllocationHeader = 16;
// Entries from this size up get pages of their own: freed, they go back to the
// system at once instead of staying in the freeing thread's malloc arena, where
// entries stored by one thread and evicted by another left the process holding
// a quarter more than the limit. The page rounding is counted in the entry's cost.
constexpr size_t kMappedEntrySize = 16 * 1024;

// One allocation: this record, then the key bytes, then the coded body.
struct Entry : CachedBody {
    std::atomic<int32_t> references{1};
    uint64_t cost = 0;     // what it counts against the limit
    size_t blockSize = 0;  // the size of the mapping, for a mapped entry; 0 when from malloc
    uint32_t keyLength = 0;
    // Under the cache's lock:
    uint32_t hits = 0;
    uint32_t savedPerHit = 0;  // for a replaced body: the bytes each hit saves
    Entry* newer = nullptr;
    Entry* older = nullptr;

    char* KeyBytes() { return reinterpret_cast<char*>(this + 1); }
    std::string_view Key() { return {KeyBytes(), keyLength}; }
};

// The key's bytes: the body's digest, the coding, the generation and the
// content type, which takes the rest.
std::string KeyText(const ResponseCacheKey* key) {
    std::string text(reinterpret_cast<const char*>(key->body.bytes), sizeof(key->body.bytes));
    text.append(reinterpret_cast<const char*>(&key->coding), sizeof(key->coding));
    text.append(reinterpret_cast<const char*>(&key->generation), sizeof(key->generation));
    text.append(key->contentType);
    return text;
}

// A new entry holding key and body, counted; null when no memory is left.
Entry* NewEntry(const std::string& key, const uint8_t* data, uint32_t length,
                uint32_t originalLength) {
    const size_t size = sizeof(Entry) + key.size() + length;
    void* block = nullptr;
    size_t mapped = 0;
    uint64_t cost = 0;
    if (size >= kMappedEntrySize) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        mapped = (size + page - 1) / page * page;
        block = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) return nullptr;
        cost = mapped;
    } else {
        block = std::malloc(size);
        if (block == nullptr) return nullptr;
        cost = malloc_usable_size(block) + kAllocationHeader;
    }
    Entry* entry = new (block) Entry;
    entry->blockSize = mapped;
    entry->cost = cost + kIndexOverhead;
    entry->keyLength = static_cast<uint32_t>(key.size());
    std::memcpy(entry->KeyBytes(), key.data(), key.size());
    uint8_t* body = reinterpret_cast<uint8_t*>(entry->KeyBytes() + key.size());
    if (length > 0) std::memcpy(body, data, length);
    entry->data = body;
    entry->length = length;
    entry->originalLength = originalLength;
    entry->recoded = 0;
    return entry;
}

void FreeEntry(Entry* entry) {
    const size_t mapped = entry->blockSize;
    entry->~Entry();
    if (mapped > 0)
        munmap(entry, mapped);
    else
        std::free(entry);
}

void DropReference(Entry* entry) {
    if (entry->references.fetch_sub(1, std::memory_order_acq_rel) == 1) FreeEntry(entry);
}

// Walks a comma-separated header list (RFC 9110, section 5.6.1): each call
// gives the next item's name, the text before any "=" without surrounding
// blanks; items without a name are skipped. 0 at the end of the list.
int NextListItem(const char** cursor, std::string_view* name) {
    const char* member = nullptr;
    size_t length = 0;
    while (StrNextListMember(cursor, *cursor + std::strlen(*cursor), &member, &length)) {
        std::string_view item(member, length);
        item = item.substr(0, item.find('='));
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (!item.empty()) {
            *name = item;
            return 1;
        }
    }
    return 0;
}

bool EqualNoCase(std::string_view name, const char* token) {
    return name.size() == std::strlen(token) && StrEqualNoCaseN(name.data(), token, name.size());
}

bool ListHas(const char* list, const char* token) {
    std::string_view name;
    for (const char* cursor = list; NextListItem(&cursor, &name);) {
        if (EqualNoCase(name, token)) return true;
    }
    return false;
}

bool VariesOnlyOnEncoding(const char* vary) {
    std::string_view name;
    for (const char* cursor = vary; NextListItem(&cursor, &name);) {
        if (!EqualNoCase(name, "Accept-Encoding")) return false;
    }
    return true;
}

void CheckKey(const ResponseCacheKey* key) {
    BASALT_CHECK(key);
    BASALT_CHECK(key->contentType);
}

}  // namespace

struct ResponseCache {
    std::mutex lock;
    std::unordered_map<std::string_view, Entry*> index;  // views of the entries' own keys
    Entry* newest = nullptr;
    Entry* oldest = nullptr;
    uint64_t bytes = 0;     // what the entries count
    uint64_t reserved = 0;  // what work outside the entries counts
    uint64_t limit = 0;
    uint64_t generation = 0;
    int64_t hits = 0;
    int64_t misses = 0;
    int64_t stores = 0;
    int64_t evictions = 0;
    int64_t replaced = 0;
    int64_t saved = 0;

    void Unlink(Entry* entry) {
        (entry->newer != nullptr ? entry->newer->older : newest) = entry->older;
        (entry->older != nullptr ? entry->older->newer : oldest) = entry->newer;
        entry->newer = entry->older = nullptr;
    }
    void PushNewest(Entry* entry) {
        entry->older = newest;
        entry->newer = nullptr;
        (newest != nullptr ? newest->newer : oldest) = entry;
        newest = entry;
    }
    // Takes the entry out of the index; the caller drops the index's reference
    // once the lock is released.
    void Remove(Entry* entry) {
        index.erase(entry->Key());
        Unlink(entry);
        bytes -= entry->cost;
    }
    // Evicts the least recently used entries until more bytes fit the limit; they are linked
    // through `older` onto *evicted, for DropAll once the lock is released. false when they
    // cannot fit even in an empty cache.
    bool MakeRoom(uint64_t more, Entry** evicted) {
        while (bytes + reserved + more > limit && oldest != nullptr) {
            Entry* entry = oldest;
            Remove(entry);
            evictions++;
            entry->older = *evicted;
            *evicted = entry;
        }
        return bytes + reserved + more <= limit;
    }
};

namespace {

// Takes every entry out; returns them as a list (linked through `older`) for
// DropAll once the lock is released.
Entry* DetachAll(ResponseCache* cache) {
    Entry* all = cache->newest;
    cache->index.clear();
    cache->newest = cache->oldest = nullptr;
    cache->bytes = 0;
    return all;
}

void DropAll(Entry* list) {
    while (list != nullptr) {
        Entry* next = list->older;
        DropReference(list);
        list = next;
    }
}

}  // namespace

int ResponseCacheCreate(ResponseCache** cache, uint64_t limitBytes) {
    BASALT_CHECK(cache);
    *cache = new (std::nothrow) ResponseCache;
    if (*cache == nullptr) return 0;
    (*cache)->limit = limitBytes;
    return 1;
}

void ResponseCacheDestroy(ResponseCache** cache) {
    BASALT_CHECK(cache);
    if (*cache == nullptr) return;
    DropAll(DetachAll(*cache));
    delete *cache;
    *cache = nullptr;
}

int ResponseCacheReset(ResponseCache* cache, uint64_t generation, uint64_t limitBytes) {
    BASALT_CHECK(cache);
    Entry* detached = nullptr;
    {
        std::lock_guard<std::mutex> guard(cache->lock);
        detached = DetachAll(cache);
        cache->generation = generation;
        cache->limit = limitBytes;
    }
    DropAll(detached);
    return 1;
}

int ResponseCacheLookup(ResponseCache* cache, const ResponseCacheKey* key, const CachedBody** body,
                        int32_t* hot) {
    BASALT_CHECK(cache);
    CheckKey(key);
    BASALT_CHECK(body);
    *body = nullptr;
    if (hot != nullptr) *hot = 0;
    const std::string text = KeyText(key);
    std::lock_guard<std::mutex> guard(cache->lock);
    const auto found = cache->index.find(text);
    if (found == cache->index.end()) {
        cache->misses++;
        return 0;
    }
    Entry* entry = found->second;
    cache->Unlink(entry);
    cache->PushNewest(entry);
    entry->references.fetch_add(1, std::memory_order_relaxed);
    cache->hits++;
    cache->saved += entry->savedPerHit;
    if (entry->hits < UINT32_MAX) entry->hits++;
    if (hot != nullptr && !entry->recoded && entry->hits == CACHE_HOT_HITS) *hot = 1;
    *body = entry;
    return 1;
}

void ResponseCacheRelease(const CachedBody** body) {
    BASALT_CHECK(body);
    if (*body == nullptr) return;
    DropReference(const_cast<Entry*>(static_cast<const Entry*>(*body)));
    *body = nullptr;
}

int ResponseCacheStore(ResponseCache* cache, const ResponseCacheKey* key, const uint8_t* data,
                       uint32_t length, uint32_t originalLength) {
    BASALT_CHECK(cache);
    CheckKey(key);
    if (length > 0) BASALT_CHECK(data);

    // The entry is built whole before it is published, so no reader ever sees
    // part of a body.
    Entry* entry = NewEntry(KeyText(key), data, length, originalLength);
    if (entry == nullptr) return 0;

    Entry* evicted = nullptr;  // linked through `older`, dropped after the lock
    int stored = 0;
    {
        std::lock_guard<std::mutex> guard(cache->lock);
        const bool fits = cache->limit > 0 && entry->cost <= cache->limit / 4;
        if (fits && key->generation == cache->generation &&
            cache->index.find(entry->Key()) == cache->index.end() &&
            cache->MakeRoom(entry->cost, &evicted)) {
            cache->index.emplace(entry->Key(), entry);
            cache->PushNewest(entry);
            cache->bytes += entry->cost;
            cache->stores++;
            stored = 1;
        }
    }
    DropAll(evicted);
    if (!stored) DropReference(entry);
    return stored;
}

int ResponseCacheReplace(ResponseCache* cache, const ResponseCacheKey* key, const uint8_t* data,
                         uint32_t length, uint32_t* saved) {
    BASALT_CHECK(cache);
    CheckKey(key);
    BASALT_CHECK(data);
    BASALT_CHECK(saved);
    *saved = 0;
    const std::string text = KeyText(key);
    const auto replaceable = [&]() -> Entry* {
        const auto found = cache->index.find(text);
        return found != cache->index.end() && found->second->length > length ? found->second
                                                                             : nullptr;
    };
    {
        // Looked at first, so a body that would replace nothing costs no copy.
        std::lock_guard<std::mutex> guard(cache->lock);
        if (replaceable() == nullptr) return 0;
    }
    Entry* entry = NewEntry(text, data, length, 0);
    if (entry == nullptr) return 0;
    Entry* old = nullptr;
    {
        std::lock_guard<std::mutex> guard(cache->lock);
        old = replaceable();
        if (old != nullptr) {
            entry->originalLength = old->originalLength;
            entry->recoded = 1;
            entry->hits = old->hits;
            entry->savedPerHit = old->length - length;
            cache->Remove(old);
            cache->index.emplace(entry->Key(), entry);
            cache->PushNewest(entry);
            cache->bytes += entry->cost;
            cache->replaced++;
            *saved = entry->savedPerHit;
        }
    }
    // The index's reference to the old body, or the new one that replaced nothing.
    DropReference(old != nullptr ? old : entry);
    return old != nullptr;
}

int ResponseCacheReserve(ResponseCache* cache, uint64_t bytes) {
    BASALT_CHECK(cache);
    Entry* evicted = nullptr;
    int reserved = 0;
    {
        std::lock_guard<std::mutex> guard(cache->lock);
        if (cache->limit > 0 && bytes <= cache->limit / 4 && cache->MakeRoom(bytes, &evicted)) {
            cache->reserved += bytes;
            reserved = 1;
        }
    }
    DropAll(evicted);
    return reserved;
}

void ResponseCacheUnreserve(ResponseCache* cache, uint64_t bytes) {
    BASALT_CHECK(cache);
    std::lock_guard<std::mutex> guard(cache->lock);
    SetCheckLocation(__FILE__, __LINE__);
    AssertCheck(bytes <= cache->reserved, "Unreserving more than is reserved\n");
    cache->reserved -= bytes;
}

void ResponseCacheGetStats(ResponseCache* cache, ResponseCacheStats* stats) {
    BASALT_CHECK(cache);
    BASALT_CHECK(stats);
    std::lock_guard<std::mutex> guard(cache->lock);
    stats->entries = static_cast<int64_t>(cache->index.size());
    stats->bytes = static_cast<int64_t>(cache->bytes);
    stats->limit = static_cast<int64_t>(cache->limit);
    stats->hits = cache->hits;
    stats->misses = cache->misses;
    stats->stores = cache->stores;
    stats->evictions = cache->evictions;
    stats->reserved = static_cast<int64_t>(cache->reserved);
    stats->replaced = cache->replaced;
    stats->saved = cache->saved;
}

int ResponseMayBeCached(const CacheCandidate* candidate, int32_t* refusal) {
    BASALT_CHECK(candidate);
    BASALT_CHECK(refusal);
    BASALT_CHECK(candidate->method);
    BASALT_CHECK(candidate->cacheControl);
    BASALT_CHECK(candidate->vary);
    const int64_t length = candidate->bodyLength;
    if (std::strcmp(candidate->method, "GET") != 0) {
        *refusal = CACHE_NOT_GET;
    } else if (candidate->status != 200) {
        *refusal = CACHE_NOT_OK;
    } else if (candidate->setsCookie) {
        *refusal = CACHE_SET_COOKIE;
    } else if (ListHas(candidate->cacheControl, "no-store")) {
        *refusal = CACHE_NO_STORE;
    } else if (ListHas(candidate->cacheControl, "private")) {
        *refusal = CACHE_PRIVATE;
    } else if (!VariesOnlyOnEncoding(candidate->vary)) {
        *refusal = CACHE_VARY;
    } else if (length >= 0 && ((candidate->minFileSize > 0 && length < candidate->minFileSize) ||
                               (candidate->maxFileSize > 0 && length > candidate->maxFileSize))) {
        *refusal = CACHE_SIZE_LIMITS;
    } else {
        *refusal = CACHE_STORABLE;
    }
    return *refusal == CACHE_STORABLE;
}

const char* CacheRefusalName(int32_t refusal) {
    switch (refusal) {
        case CACHE_STORABLE:
            return "storable";
        case CACHE_NOT_GET:
            return "not GET";
        case CACHE_NOT_OK:
            return "status not 200";
        case CACHE_SET_COOKIE:
            return "sets a cookie";
        case CACHE_NO_STORE:
            return "no-store";
        case CACHE_PRIVATE:
            return "private";
        case CACHE_VARY:
            return "varies on more than Accept-Encoding";
        case CACHE_SIZE_LIMITS:
            return "outside the size limits";
        default:
            return "unknown";
    }
}
