// Basalt member pools: records of one fixed size handed out from large
// chunks, so that a list of many small records costs one tracked allocation
// per chunk instead of one per record. Records go back one by one; chunks go
// back only when the pool is reset to another slot size or destroyed, and the
// pool then names records that were never returned.
//
// A pool has no lock: its owner serialises its use.
#pragma once

#include <cstdint>

typedef struct Pool Pool;

// Layout of a chunk (one tracked block): a header, then one link per
// member (address of the member's slot, next link), then the slots. A slot
// is the member size rounded up to a multiple of 8, so every member starts
// on an 8-byte boundary. Chunk size in bytes:
// (slot + POOL_LINK_SIZE) x count + POOL_CHUNK_HEADER_SIZE.
constexpr int POOL_CHUNK_HEADER_SIZE = 32;
constexpr int POOL_LINK_SIZE = 16;

// A zeroed pool that remembers the location of its creator for the report
// of records never returned. Returns 1.
int PoolCreate(Pool** pool, const char* file, int line);
// Sets the size of every member. When the slot size changes, all chunks are
// given back first (records still out are dropped without a report).
int PoolSetMemberSize(Pool* pool, int32_t size);
// Sets how many members a new chunk holds.
int PoolSetGrowCount(Pool* pool, int32_t count);
// A member of the pool's member size; not zeroed. A size other than the
// member size is fatal. Never returns NULL.
void* PoolAlloc(Pool* pool, int32_t size, const char* file, int line);
// Returns *member to the pool and clears *member: 1. A NULL *member, or one
// the pool did not hand out (or already took back), gives 0 and changes
// nothing. A size other than the member size is fatal.
int PoolFree(Pool* pool, void** member, int32_t size, const char* file, int line);
// Every member becomes free at once; the chunks stay.
int PoolReset(Pool* pool);
// Reports records never returned, frees every chunk and the pool, sets
// *pool to NULL.
void PoolDestroy(Pool** pool);

// Forms that name the caller's location.
#define POOL_CREATE(pool) PoolCreate(&(pool), __FILE__, __LINE__)
#define POOL_ALLOC(pool, size) PoolAlloc((pool), (size), __FILE__, __LINE__)
#define POOL_FREE(pool, member, size) \
    PoolFree((pool), reinterpret_cast<void**>(&(member)), (size), __FILE__, __LINE__)
