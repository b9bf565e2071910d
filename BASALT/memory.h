// Basalt tracked memory: zeroed blocks with guard bytes, a process-wide
// count with an optional limit, and a report of what was not freed.
//
// The caller must know each block's size: MemFree takes the size given to
// MemAlloc. Every misuse (size < 1, limit exceeded, heap exhausted, NULL
// free, damaged guards) is fatal; MemAlloc never returns NULL. Every
// operation may be called from any thread, before CoreInit too.
#pragma once

#include <cstdint>

// No limit on the live bytes.
constexpr int32_t MEM_NO_LIMIT = 0x7FFFFFFF;
// The only allocation kind: the general heap. Any other kind is fatal.
constexpr int MEM_KIND_HEAP = 1;

// Resets the counters and stores the limit: the live bytes (counted in block
// sizes, guards included) must stay below it. No quick-memory reserve is kept,
// whatever quickSize says (the programs pass 0). With DEBUG_VERBOSE it writes
// the start report.
int MemInit(int32_t limit, int32_t quickSize);
// Returns the zeroed data area of a new block. file and line name the caller.
void* MemAlloc(int32_t size, int kind, const char* file, int line);
// Checks the guards, zeroes and frees the block, sets *address to NULL.
int MemFree(void** address, int32_t size, int kind, const char* file, int line);
// Reports the peaks (verbose) and any memory still live.
int MemShutdown();

// Live and peak counters, for diagnostics and tests.
struct MemStats {
    int32_t liveBlocks;
    int32_t liveBytes;
    int32_t peakBlocks;
    int32_t peakBytes;
    int32_t limit;
};
int MemGetStats(MemStats* stats);

// Typed convenience forms that name the caller's location.
#define MEM_ALLOC(size) MemAlloc((size), MEM_KIND_HEAP, __FILE__, __LINE__)
#define MEM_FREE(pointer, size) \
    MemFree(reinterpret_cast<void**>(&(pointer)), (size), MEM_KIND_HEAP, __FILE__, __LINE__)
