// Kept deflate arenas behind zlib's zalloc/zfree hooks.
//
// zlib asks for its state in a handful of blocks at deflateInit2 and frees
// them all at deflateEnd, so an arena is a bump allocator: zalloc hands out
// the next aligned piece, zfree of a piece is a no-op, and the whole arena is
// reset when the stream is detached. A request that does not fit goes to the
// heap (and is freed by zfree); the arena records the total asked for and is
// grown to it on detach, so the next stream fits.
#include "code/zmemory.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>

#include "code/keptpool.h"

namespace {

struct Arena {
    unsigned char* base;
    size_t capacity;
    size_t used;
    size_t demand;  // bytes zlib asked for since the last reset
};

std::atomic<int64_t> gArenasLive{0};
std::atomic<int64_t> gArenasCreated{0};
std::atomic<int64_t> gArenaGrowths{0};
std::atomic<int64_t> gOverflowBlocks{0};

constexpr size_t kAlign = alignof(std::max_align_t);
// Room for zlib's own state record on top of the arrays it sizes by the
// parameters.
constexpr size_t kStateRoom = 8192;

size_t RoundUp(size_t n) {
    return (n + kAlign - 1) & ~(kAlign - 1);
}

// Window (2 bytes per window slot), previous-match chain and hash heads
// (2 bytes per slot each) and the pending buffer (4 bytes per literal slot).
size_t EstimateBytes(int windowBits, int memLevel) {
    // Parameters outside zlib's ranges fail deflateInit2; keep the shifts sane.
    windowBits = windowBits < 8 ? 8 : windowBits > 15 ? 15 : windowBits;
    memLevel = memLevel < 1 ? 1 : memLevel > 9 ? 9 : memLevel;
    const size_t windowSize = size_t{1} << windowBits;
    const size_t hashSize = size_t{1} << (memLevel + 7);
    const size_t literalSlots = size_t{1} << (memLevel + 6);
    return RoundUp(kStateRoom) + 2 * RoundUp(2 * windowSize) + RoundUp(2 * hashSize) +
           RoundUp(4 * literalSlots);
}

void DestroyArena(Arena* arena) {
    std::free(arena->base);
    std::free(arena);
    gArenasLive.fetch_sub(1, std::memory_order_relaxed);
}

// Gives the arena a block of at least bytes; 0 when the heap is exhausted.
int ReserveArena(Arena* arena, size_t bytes) {
    if (arena->capacity >= bytes) return 1;
    void* block = std::malloc(bytes);
    if (block == nullptr) return 0;
    if (arena->base != nullptr) gArenaGrowths.fetch_add(1, std::memory_order_relaxed);
    std::free(arena->base);
    arena->base = static_cast<unsigned char*>(block);
    arena->capacity = bytes;
    return 1;
}

void DestroyKeptArena(void* arena) {
    DestroyArena(static_cast<Arena*>(arena));
}

// Idle arenas of all threads, of one kind: a taken arena is grown to the stream's needs.
constinit KeptPool gArenas{DestroyKeptArena};
constexpr int32_t kArenaKind = 0;

voidpf ArenaAlloc(voidpf opaque, uInt items, uInt size) {
    Arena* arena = static_cast<Arena*>(opaque);
    const size_t bytes = RoundUp(static_cast<size_t>(items) * size);
    arena->demand += bytes;
    if (arena->capacity - arena->used >= bytes) {
        void* piece = arena->base + arena->used;
        arena->used += bytes;
        return piece;
    }
    gOverflowBlocks.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(bytes);
}

void ArenaFree(voidpf opaque, voidpf address) {
    const Arena* arena = static_cast<const Arena*>(opaque);
    const unsigned char* p = static_cast<const unsigned char*>(address);
    // Arena pieces go back with the whole arena on detach.
    if (arena->base != nullptr && p >= arena->base && p < arena->base + arena->capacity) return;
    std::free(address);
}

}  // namespace

int ZMemoryAttach(z_stream* stream, int windowBits, int memLevel) {
    Arena* arena = static_cast<Arena*>(KeptPoolTake(&gArenas, kArenaKind));
    if (arena == nullptr) {
        arena = static_cast<Arena*>(std::calloc(1, sizeof(Arena)));
        if (arena == nullptr) return 0;
        gArenasLive.fetch_add(1, std::memory_order_relaxed);
        gArenasCreated.fetch_add(1, std::memory_order_relaxed);
    }
    if (!ReserveArena(arena, EstimateBytes(windowBits, memLevel))) {
        DestroyArena(arena);
        return 0;
    }
    arena->used = 0;
    arena->demand = 0;
    stream->zalloc = ArenaAlloc;
    stream->zfree = ArenaFree;
    stream->opaque = arena;
    return 1;
}

int ZMemoryDetach(z_stream* stream) {
    if (stream->zalloc != ArenaAlloc) return 1;
    Arena* arena = static_cast<Arena*>(stream->opaque);
    stream->zalloc = Z_NULL;
    stream->zfree = Z_NULL;
    stream->opaque = Z_NULL;
    // A stream that overflowed shows how much the next one will want; a
    // failed growth keeps the old block, which still serves smaller streams.
    ReserveArena(arena, arena->demand);
    arena->used = 0;
    arena->demand = 0;
    KeptPoolGive(&gArenas, arena, kArenaKind);
    return 1;
}

void ZMemoryGetStats(ZMemoryStats* stats) {
    stats->arenasLive = gArenasLive.load(std::memory_order_relaxed);
    stats->arenasCreated = gArenasCreated.load(std::memory_order_relaxed);
    stats->arenaGrowths = gArenaGrowths.load(std::memory_order_relaxed);
    stats->overflowBlocks = gOverflowBlocks.load(std::memory_order_relaxed);
}
