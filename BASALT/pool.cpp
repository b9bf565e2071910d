/*
 * Hands out fixed-size records by moving links between one free list and a table of used lists
 * keyed by the record's address. PoolAlloc takes the first free link, adding a chunk when there is
 * none, and PoolFree searches the address's bucket, so only a pointer that is currently out is
 * accepted. Member size and grow count must both be set before the first PoolAlloc. The chunks
 * share the pool's current slot size: changing it releases them, while PoolReset keeps them and
 * chains their links anew.
 */
#include "pool.h"

#include <cstdint>

#include "core.h"
#include "memory.h"

namespace {

constexpr int POOL_BUCKETS = 256;

// One per member, kept in the chunk: on the free list while the member is
// free, in its bucket of the used table while it is handed out.
struct PoolLink {
    uint8_t* slot;
    PoolLink* next;
};

struct PoolChunk {
    PoolChunk* self;  // the chunk's own address, to tell a damaged header
    uint8_t* fill;    // the address after the last slot
    int32_t size;
    int32_t count;
    PoolChunk* next;
};

// Both sizes assume 8-byte pointers: 8 + 8 = 16 for a link and 8 + 8 + 4 + 4 + 8 = 32 for a
// header. As multiples of 8 they also keep the slots behind them on 8-byte boundaries.
static_assert(sizeof(PoolLink) == POOL_LINK_SIZE, "pool link layout");
static_assert(sizeof(PoolChunk) == POOL_CHUNK_HEADER_SIZE, "pool chunk header layout");

}  // namespace

struct Pool {
    const char* file;
    int line;
    int32_t memberSize;
    int32_t slotSize;
    int32_t growCount;
    int32_t liveCount;
    PoolLink* freeList;
    PoolLink* used[POOL_BUCKETS];
    PoolChunk* chunks;
};

namespace {

// Slots start on 8-byte boundaries, so the three low bits carry nothing and are dropped. Address
// 0x1008 gives 0x201 and thus bucket 1; addresses 2048 bytes apart share a bucket. The mask has to
// stay POOL_BUCKETS - 1.
int BucketOf(const void* member) {
    return static_cast<int>((reinterpret_cast<uintptr_t>(member) >> 3) & 0xFF);
}

// Chains the links of a chunk in order in front of the free list, after
// checking that the chunk's parts add up to its size.
void ChainChunk(Pool* pool, PoolChunk* chunk) {
    PoolLink* links = reinterpret_cast<PoolLink*>(chunk + 1);
    uint8_t* slots = reinterpret_cast<uint8_t*>(links + chunk->count);
    uint8_t* end = slots + static_cast<int64_t>(pool->slotSize) * chunk->count;
    uint8_t* start = reinterpret_cast<uint8_t*>(chunk);
    if (chunk->self != chunk || end != start + chunk->size) {
        SetCheckLocation(__FILE__, __LINE__);
        FatalError("Pool corrupted (%d != %d) [%.8X %.8X]\n", static_cast<int>(end - start),
                   chunk->size, static_cast<unsigned>(reinterpret_cast<uintptr_t>(end)),
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(start)));
    }
    chunk->fill = end;
    for (int32_t i = 0; i < chunk->count; ++i) {
        links[i].slot = slots + static_cast<int64_t>(pool->slotSize) * i;
        // The last link leads to the former free list, so links that were already free stay
        // reachable.
        links[i].next = i + 1 < chunk->count ? &links[i + 1] : pool->freeList;
    }
    if (chunk->count > 0) pool->freeList = links;
}

void AddChunk(Pool* pool) {
    // Worked out in 64 bits so that the product cannot overflow before the limit is tested. 100
    // members in 24-byte slots take (24 + 16) x 100 + 32 = 4032 bytes, the same sum ChainChunk
    // checks.
    int64_t size = (static_cast<int64_t>(pool->slotSize) + POOL_LINK_SIZE) * pool->growCount +
                   POOL_CHUNK_HEADER_SIZE;
    if (size > INT32_MAX - 16) {
        SetCheckLocation(__FILE__, __LINE__);
        FatalError("Pool chunk too large (%lld)\n", static_cast<long long>(size));
    }
    PoolChunk* chunk = static_cast<PoolChunk*>(MEM_ALLOC(static_cast<int32_t>(size)));
    chunk->self = chunk;
    chunk->size = static_cast<int32_t>(size);
    chunk->count = pool->growCount;
    chunk->next = pool->chunks;
    pool->chunks = chunk;
    ChainChunk(pool, chunk);
}

void ReleaseChunks(Pool* pool) {
    while (pool->chunks != nullptr) {
        PoolChunk* chunk = pool->chunks;
        // The next chunk is read out before the block holding it is freed.
        pool->chunks = chunk->next;
        MEM_FREE(chunk, chunk->size);
    }
    pool->freeList = nullptr;
    pool->liveCount = 0;
    for (PoolLink*& bucket : pool->used) bucket = nullptr;
}

void CheckMemberSize(const Pool* pool, int32_t size, const char* file, int line) {
    if (size != pool->memberSize) {
        SetCheckLocation(__FILE__, __LINE__);
        FatalError("Invalid pool member size (%d != %d) from (%s/%d)\n", size, pool->memberSize,
                   file, line);
    }
}

}  // namespace

int PoolCreate(Pool** pool, const char* file, int line) {
    BASALT_CHECK(pool);
    BASALT_CHECK(file);
    *pool = static_cast<Pool*>(MEM_ALLOC(sizeof(Pool)));
    (*pool)->file = file;
    (*pool)->line = line;
    return 1;
}

int PoolSetMemberSize(Pool* pool, int32_t size) {
    BASALT_CHECK(pool);
    SetCheckLocation(__FILE__, __LINE__);
    AssertCheck(size >= 1 && size <= INT32_MAX - 7, "Invalid pool member size (%d)\n", size);
    // Rounds up to a multiple of 8: 20 becomes 27, then 24. The upper limit on size keeps size + 7
    // within 32 bits.
    int32_t slotSize = (size + 7) & ~7;
    // Going from 20 to 24 keeps the chunks, as both use 24-byte slots, but records still out must
    // then be returned with the new size.
    if (slotSize != pool->slotSize) ReleaseChunks(pool);
    pool->memberSize = size;
    pool->slotSize = slotSize;
    return 1;
}

int PoolSetGrowCount(Pool* pool, int32_t count) {
    BASALT_CHECK(pool);
    SetCheckLocation(__FILE__, __LINE__);
    AssertCheck(count >= 1, "Invalid pool grow count (%d)\n", count);
    pool->growCount = count;
    return 1;
}

void* PoolAlloc(Pool* pool, int32_t size, const char* file, int line) {
    BASALT_CHECK(pool);
    CheckMemberSize(pool, size, file, line);
    SetCheckLocation(__FILE__, __LINE__);
    AssertCheck(pool->memberSize >= 1 && pool->growCount >= 1,
                "Pool not set up (member size %d, grow count %d)\n", pool->memberSize,
                pool->growCount);
    if (pool->freeList == nullptr) AddChunk(pool);
    PoolLink* link = pool->freeList;
    pool->freeList = link->next;
    PoolLink*& bucket = pool->used[BucketOf(link->slot)];
    link->next = bucket;
    bucket = link;
    ++pool->liveCount;
    return link->slot;
}

int PoolFree(Pool* pool, void** member, int32_t size, const char* file, int line) {
    BASALT_CHECK(pool);
    BASALT_CHECK(member);
    CheckMemberSize(pool, size, file, line);
    if (*member == nullptr) return 0;
    // Walks by the address of each incoming pointer, so unlinking works alike for the bucket's
    // head and for a later link.
    for (PoolLink** at = &pool->used[BucketOf(*member)]; *at != nullptr; at = &(*at)->next) {
        PoolLink* link = *at;
        if (link->slot != *member) continue;
        *at = link->next;
        // The link goes to the front, so the next PoolAlloc hands this slot out again.
        link->next = pool->freeList;
        pool->freeList = link;
        --pool->liveCount;
        *member = nullptr;
        return 1;
    }
    return 0;
}

int PoolReset(Pool* pool) {
    BASALT_CHECK(pool);
    for (PoolLink*& bucket : pool->used) bucket = nullptr;
    pool->freeList = nullptr;
    // Both kinds of list must be empty by now, because ChainChunk puts every link of a chunk on
    // the free list, whether its member was out or not.
    for (PoolChunk* chunk = pool->chunks; chunk != nullptr; chunk = chunk->next) {
        ChainChunk(pool, chunk);
    }
    pool->liveCount = 0;
    return 1;
}

void PoolDestroy(Pool** pool) {
    BASALT_CHECK(pool);
    BASALT_CHECK(*pool);
    Pool* p = *pool;
    // The report has to come before ReleaseChunks, which sets liveCount to 0.
    if (p->liveCount > 0) {
        DebugPrint("Not all pool memory was freed (%d) for (%s/%d)\n", p->liveCount, p->file,
                   p->line);
    }
    ReleaseChunks(p);
    MEM_FREE(*pool, sizeof(Pool));
}
