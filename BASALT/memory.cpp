// Basalt tracked memory.
//
// Block layout for a request of size bytes (blockSize = size rounded up to a
// multiple of 4, plus 8):
//   offset 0              front guard (4 bytes)
//   offset 4              the caller's data, zeroed
//   offset blockSize - 4  back guard, the same 4 bytes as the front guard
// Guard byte k of the block at address A is ((A >> k) & 0xFF) ^ 0xCC, so the
// guards differ from block to block and a copied block or a shifted pointer
// fails the check.
//
// Besides the guards the manager keeps a table of its live blocks. A pointer
// that is not one of them (freed twice, shifted, never allocated here) and a
// size that would put the back guard outside the real block are reported as
// damage without touching memory the block does not own.
#include "memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "core.h"
#include "core_internal.h"

namespace {

constexpr int kGuardSize = 4;
// The heap hands out 16-byte aligned memory; the block starts this far into
// it so that the caller's data area, right after the 4-byte front guard, keeps
// that alignment (records holding pointers, int64 or double need 8). The pad
// is not part of the block: the counters and the limit still count blockSize.
constexpr int kFrontPad = 16 - kGuardSize;
constexpr uint8_t kGuardMask = 0xCC;

struct Counters {
    int32_t liveBlocks = 0;
    int32_t liveBytes = 0;
    int32_t peakBlocks = 0;
    int32_t peakBytes = 0;
    int32_t limit = 0;
};

// The manager's own lock rather than the library lock: it serialises the
// counters and the block table whether or not the library is started, and
// it is never held while a fatal report takes the library lock.
std::mutex gLock;
Counters gCounters;  // guarded by gLock

// Block start address -> block size of every live block. Never destroyed:
// threads may still free blocks while the process ends.
std::unordered_map<uintptr_t, int64_t>& LiveBlocks() {
    static auto* blocks = new std::unordered_map<uintptr_t, int64_t>;
    return *blocks;
}

int64_t BlockSize(int32_t size) {
    return (static_cast<int64_t>(size) + 11) & ~int64_t{3};
}

uint8_t GuardByte(uintptr_t block, int k) {
    return static_cast<uint8_t>(((block >> k) & 0xFF) ^ kGuardMask);
}

void WriteGuard(uint8_t* at, uintptr_t block) {
    for (int k = 0; k < kGuardSize; ++k) at[k] = GuardByte(block, k);
}

int CountGuardMismatches(const uint8_t* at, uintptr_t block) {
    int mismatches = 0;
    for (int k = 0; k < kGuardSize; ++k) mismatches += at[k] != GuardByte(block, k);
    return mismatches;
}

[[noreturn]] void FatalAt(const char* file, int line, const char* format, ...) BASALT_PRINTF(3, 4);

void FatalAt(const char* file, int line, const char* format, ...) {
    SetCheckLocation(file, line);
    va_list args;
    va_start(args, format);
    DebugFatalReport("ABORT: ", format, args);
}

// Every caller of this system uses the general heap; any other kind is a
// programming error (and makes "free with the same kind" hold trivially).
void CheckKind(int kind, const char* file, int line) {
    if (kind != MEM_KIND_HEAP) FatalAt(file, line, "Invalid Memory Kind (%d)\n", kind);
}

}  // namespace

int MemInit(int32_t limit, int32_t /*quickSize: no reserve is kept*/) {
    {
        std::lock_guard<std::mutex> lock(gLock);
        gCounters = Counters();
        gCounters.limit = limit;
    }
    if (DebugCurrentFlags() & DEBUG_VERBOSE) {
        DebugSection("Memory Init");
        DebugPrint("Quickmemory Initialized (Disabled)\n");
        if (limit == MEM_NO_LIMIT) {
            DebugPrint("Memory Initialized (Maximum)\n");
        } else {
            DebugPrint("Memory Initialized (limit %dk)\n", limit >> 10);
        }
        DebugSection(nullptr);
    }
    return 1;
}

void* MemAlloc(int32_t size, int kind, const char* file, int line) {
    if (size < 1) FatalAt(file, line, "Invalid Memory Size (%d)\n", size);
    CheckKind(kind, file, line);
    int64_t blockSize = BlockSize(size);
    std::unique_lock<std::mutex> lock(gLock);
    // The live bytes must stay below the limit: reaching it exactly is
    // already refused.
    if (gCounters.liveBytes + blockSize >= gCounters.limit) {
        Counters seen = gCounters;
        lock.unlock();
        FatalAt(file, line, "Memory exceeds limit ((%d + %lld) / %d)\n", seen.liveBytes,
                static_cast<long long>(blockSize), seen.limit);
    }
    auto* heap = static_cast<uint8_t*>(malloc(static_cast<size_t>(blockSize + kFrontPad)));
    if (heap == nullptr) {
        lock.unlock();
        FatalAt(file, line, "No Memory available (%d / %lld)\n", size,
                static_cast<long long>(blockSize));
    }
    uint8_t* block = heap + kFrontPad;
    uintptr_t address = reinterpret_cast<uintptr_t>(block);
    WriteGuard(block, address);
    memset(block + kGuardSize, 0, static_cast<size_t>(blockSize - 2 * kGuardSize));
    WriteGuard(block + blockSize - kGuardSize, address);
    LiveBlocks()[address] = blockSize;

    gCounters.liveBlocks += 1;
    gCounters.liveBytes += static_cast<int32_t>(blockSize);
    if (gCounters.liveBlocks > gCounters.peakBlocks) gCounters.peakBlocks = gCounters.liveBlocks;
    if (gCounters.liveBytes > gCounters.peakBytes) gCounters.peakBytes = gCounters.liveBytes;
    return block + kGuardSize;
}

int MemFree(void** address, int32_t size, int kind, const char* file, int line) {
    if (size < 1) FatalAt(file, line, "Invalid Memory Size (%d)\n", size);
    int64_t blockSize = BlockSize(size);
    if (address == nullptr || *address == nullptr) {
        FatalAt(file, line, "No Memory address to free (%d / %lld)\n", size,
                static_cast<long long>(blockSize));
    }
    CheckKind(kind, file, line);

    std::unique_lock<std::mutex> lock(gLock);
    uint8_t* block = static_cast<uint8_t*>(*address) - kGuardSize;
    uintptr_t start = reinterpret_cast<uintptr_t>(block);
    auto live = LiveBlocks().find(start);
    int before = kGuardSize;
    int after = kGuardSize;
    if (live != LiveBlocks().end()) {
        before = CountGuardMismatches(block, start);
        // A size larger than the allocation's would look for the back guard
        // beyond the block: that guard is missing by definition.
        if (blockSize <= live->second) {
            after = CountGuardMismatches(block + blockSize - kGuardSize, start);
        }
    }
    bool damaged =
        live == LiveBlocks().end() || live->second != blockSize || before != 0 || after != 0;
    if (damaged) {
        lock.unlock();
        FatalAt(file, line, "Memory corrupt (%d) <Before:%d After:%d Max:%d>\n", size, before,
                after, kGuardSize);
    }
    memset(block, 0, static_cast<size_t>(blockSize));
    free(block - kFrontPad);
    LiveBlocks().erase(live);
    *address = nullptr;
    gCounters.liveBlocks -= 1;
    gCounters.liveBytes -= static_cast<int32_t>(blockSize);
    return 1;
}

int MemShutdown() {
    Counters counters;
    {
        std::lock_guard<std::mutex> lock(gLock);
        counters = gCounters;
    }
    bool verbose = (DebugCurrentFlags() & DEBUG_VERBOSE) != 0;
    if (verbose) {
        DebugSection("Memory Remove");
        DebugPrint("Maximum Memory in use (%d / %dk)\n", counters.peakBlocks,
                   counters.peakBytes >> 10);
    }
    if (counters.liveBytes != 0) {
        if (counters.liveBytes >= 1024) {
            DebugPrint("Not all memory was free'd (%d / %dk)\n", counters.liveBlocks,
                       counters.liveBytes >> 10);
        } else {
            DebugPrint("Not all memory was free'd (%d / %db)\n", counters.liveBlocks,
                       counters.liveBytes);
        }
    }
    if (verbose) DebugSection(nullptr);
    return 1;
}

int MemGetStats(MemStats* stats) {
    BASALT_CHECK(stats);
    std::lock_guard<std::mutex> lock(gLock);
    *stats = MemStats{gCounters.liveBlocks, gCounters.liveBytes, gCounters.peakBlocks,
                      gCounters.peakBytes, gCounters.limit};
    return 1;
}
