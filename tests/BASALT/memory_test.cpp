// Tracked memory: block layout and guards, counters, peaks, the limit, the
// start and shutdown reports and every fatal misuse.
#include "memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core.h"
#include "core_test_support.h"

using basalt_test::CoreTest;
using basalt_test::Literal;
using basalt_test::ReadFile;
using testing::ExitedWithCode;

namespace {

// Exercises the tracked allocator through its macros and raw functions, and reads the outcome from
// three places: the guard bytes at both ends of a block, the counters, and the text written to the
// log file or standard error. A test starts the debug output and the limit first, then allocates,
// then compares Stats or Log with figures worked out by hand. Blocks go back with the size they
// were requested with, because the back guard is located from that size. Fatal calls run in a
// child process, so the counters of the test itself stay as they were.
class MemoryTest : public CoreTest {
protected:
    // Reports go to the log file; fatal reports to standard error.
    void StartMemory(DebugFlags flags, int32_t limit = MEM_NO_LIMIT) {
        // The debug output has to be up before MemInit, which writes its own report when verbose.
        Start(flags);
        MemInit(limit, 0);
    }

    static MemStats Stats() {
        MemStats stats;
        MemGetStats(&stats);
        return stats;
    }

    std::string Log() const { return ReadFile(Path("debug.log")); }
};

// Guard bytes depend on the address of the block, so a guard copied from another place does not
// match. For a block at 0x100C, byte 0 is 0x0C ^ 0xCC = 0xC0 and byte 1 is 0x06 ^ 0xCC = 0xCA, as
// the address is shifted by one bit per byte, not by eight.
uint8_t ExpectedGuard(uintptr_t block, int k) {
    return static_cast<uint8_t>(((block >> k) & 0xFF) ^ 0xCC);
}

}  // namespace

TEST_F(MemoryTest, BlocksAreZeroedGuardedAndCountedByBlockSize) {
    StartMemory(0);
    const struct {
        const char* name;
        int32_t size;
        // The size rounded up to a multiple of 4, plus 4 guard bytes at each end: 5 becomes 8 + 8
        // = 16, and 13 becomes 16 + 8 = 24.
        int32_t blockSize;
    } cases[] = {
        {"one byte", 1, 12},  {"four bytes", 4, 12}, {"five bytes", 5, 16},
        {"thirteen", 13, 24}, {"hundred", 100, 108}, {"4096", 4096, 4104},
    };
    for (const auto& c : cases) {
        auto* data = static_cast<uint8_t*>(MEM_ALLOC(c.size));
        ASSERT_NE(data, nullptr) << c.name;
        // Records holding pointers, int64 or double must sit on 8-byte
        // boundaries; the data area keeps the heap's 16.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 16, 0u) << c.name;
        EXPECT_EQ(Stats().liveBytes, c.blockSize) << c.name;
        EXPECT_EQ(Stats().liveBlocks, 1) << c.name;
        // The front guard takes the 4 bytes before the data, so with data on a 16-byte boundary
        // the block itself starts 4 bytes below one.
        uint8_t* block = data - 4;
        uintptr_t start = reinterpret_cast<uintptr_t>(block);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(block[k], ExpectedGuard(start, k)) << c.name << " front " << k;
            // The back guard repeats the front values, also computed from the block's start and
            // not from its own address.
            EXPECT_EQ(block[c.blockSize - 4 + k], ExpectedGuard(start, k))
                << c.name << " back " << k;
        }
        for (int i = 0; i < c.blockSize - 8; ++i) ASSERT_EQ(data[i], 0) << c.name << " byte " << i;
        // The rounded-up room belongs to the caller and is not a fault.
        data[c.blockSize - 9] = 0x5A;
        // A good free returns 1 and clears the caller's pointer through the macro.
        EXPECT_EQ(MEM_FREE(data, c.size), 1) << c.name;
        EXPECT_EQ(data, nullptr) << c.name;
        EXPECT_EQ(Stats().liveBytes, 0) << c.name;
        EXPECT_EQ(Stats().liveBlocks, 0) << c.name;
    }
}

// The two peaks come from different moments: bytes peak at 108 + 208 = 316 with two blocks live,
// while the third block arrives when just 208 + 12 + 12 = 232 bytes are live.
TEST_F(MemoryTest, PeaksAreTrackedEachOnItsOwn) {
    StartMemory(0);
    void* a = MEM_ALLOC(100);  // 108
    void* b = MEM_ALLOC(200);  // 208
    MEM_FREE(a, 100);
    void* c = MEM_ALLOC(1);  // 12
    void* d = MEM_ALLOC(1);  // 12: three blocks now, but fewer bytes than before
    MemStats stats = Stats();
    EXPECT_EQ(stats.liveBlocks, 3);
    EXPECT_EQ(stats.liveBytes, 232);
    EXPECT_EQ(stats.peakBlocks, 3);
    EXPECT_EQ(stats.peakBytes, 316);
    MEM_FREE(b, 200);
    MEM_FREE(c, 1);
    MEM_FREE(d, 1);
}

TEST_F(MemoryTest, ThreadsShareTheCountersSafely) {
    StartMemory(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 2000; ++i) {
                // Sizes run from 1 to 64, so block sizes vary between 12 and 72 bytes and a lost
                // update would leave a remainder in the counters. The free has to repeat the same
                // expression to find the back guard.
                void* p = MEM_ALLOC(1 + i % 64);
                MEM_FREE(p, 1 + i % 64);
            }
        });
    }
    // The counters are read after the join, when no thread can still hold a block.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(Stats().liveBlocks, 0);
    EXPECT_EQ(Stats().liveBytes, 0);
}

TEST_F(MemoryTest, LimitCountsBlockSizes) {
    StartMemory(0, 1024);
    // Reaching the limit exactly is already too much.
    void* big = MEM_ALLOC(1000);  // 1008
    // The request of 8 counts as a 16-byte block, and 1008 + 16 = 1024 equals the limit, so it is
    // refused. The child process takes the exit; here the 1008 bytes remain live and the next
    // allocation starts from them.
    EXPECT_EXIT(
        MemAlloc(8, MEM_KIND_HEAP, "limit.cpp", 5), ExitedWithCode(1),
        Literal("ABORT: Memory exceeds limit ((1008 + 16) / 1024)\n       (limit.cpp/5)\n"));
    void* small = MEM_ALLOC(4);  // 12: 1020 stays below the limit
    MEM_FREE(small, 4);
    MEM_FREE(big, 1000);
}

TEST_F(MemoryTest, NothingCanBeAllocatedBeforeInit) {
    Start(0);
    MemInit(0, 0);  // the state before any MemInit: limit 0
    EXPECT_EXIT(MemAlloc(1, MEM_KIND_HEAP, "early.cpp", 1), ExitedWithCode(1),
                Literal("Memory exceeds limit ((0 + 12) / 0)"));
}

// Each misuse ends the process with its report at the caller's location.
struct MisuseCase {
    const char* name;
    std::function<void()> misuse;
    // Matched against standard error. Literal covers the fixed text, so a case can join it with a
    // real pattern such as a digit range.
    std::string report;  // a regular expression
};

TEST_F(MemoryTest, MisuseIsFatalWithItsReport) {
    StartMemory(0);
    const MisuseCase cases[] = {
        {"alloc of size 0", [] { MemAlloc(0, MEM_KIND_HEAP, "m.cpp", 1); },
         Literal("ABORT: Invalid Memory Size (0)\n       (m.cpp/1)\n")},
        {"alloc of negative size", [] { MemAlloc(-5, MEM_KIND_HEAP, "m.cpp", 2); },
         Literal("ABORT: Invalid Memory Size (-5)\n       (m.cpp/2)\n")},
        {"free of size 0",
         [] {
             void* p = MEM_ALLOC(8);
             MemFree(&p, 0, MEM_KIND_HEAP, "m.cpp", 3);
         },
         Literal("ABORT: Invalid Memory Size (0)\n       (m.cpp/3)\n")},
        {"free of NULL",
         [] {
             void* p = nullptr;
             // The report shows the requested size and its block size: 10 rounds up to 12, plus 8
             // for the guards, gives 20.
             MemFree(&p, 10, MEM_KIND_HEAP, "m.cpp", 4);
         },
         Literal("ABORT: No Memory address to free (10 / 20)\n       (m.cpp/4)\n")},
        {"unknown kind", [] { MemAlloc(8, 2, "m.cpp", 5); },
         Literal("ABORT: Invalid Memory Kind (2)\n       (m.cpp/5)\n")},
        {"one byte past a size of 4",
         [] {
             auto* p = static_cast<uint8_t*>(MEM_ALLOC(4));
             // A size of 4 needs no rounding, so p[4] is already the first byte of the back guard.
             // Inverting it guarantees a mismatch whatever value the address gave it.
             p[4] = static_cast<uint8_t>(~p[4]);
             MemFree(reinterpret_cast<void**>(&p), 4, MEM_KIND_HEAP, "m.cpp", 6);
         },
         Literal("ABORT: Memory corrupt (4) <Before:0 After:1 Max:4>\n       (m.cpp/6)\n")},
        {"write before the data",
         [] {
             auto* p = static_cast<uint8_t*>(MEM_ALLOC(16));
             // These are the last two bytes of the front guard, hence Before:2 with the back guard
             // intact.
             p[-1] = static_cast<uint8_t>(~p[-1]);
             p[-2] = static_cast<uint8_t>(~p[-2]);
             MemFree(reinterpret_cast<void**>(&p), 16, MEM_KIND_HEAP, "m.cpp", 7);
         },
         Literal("ABORT: Memory corrupt (16) <Before:2 After:0 Max:4>\n       (m.cpp/7)\n")},
        {"free with a smaller size",
         [] {
             void* p = MEM_ALLOC(100);
             MemFree(&p, 96, MEM_KIND_HEAP, "m.cpp", 8);
         },
         // The back guard is looked for inside the zeroed data; a guard byte
         // may happen to be 0 there.
         Literal("ABORT: Memory corrupt (96) <Before:0 After:") + "[1-4]" +
             Literal(" Max:4>\n       (m.cpp/8)\n")},
        {"free with a larger size",
         [] {
             void* p = MEM_ALLOC(8);
             MemFree(&p, 12, MEM_KIND_HEAP, "m.cpp", 9);
         },
         Literal("ABORT: Memory corrupt (12) <Before:0 After:4 Max:4>\n       (m.cpp/9)\n")},
        {"double free",
         [] {
             void* p = MEM_ALLOC(100);
             // MEM_FREE clears p, so a second pointer is needed; passing p again would end in the
             // report for NULL instead.
             void* copy = p;
             MEM_FREE(p, 100);
             MemFree(&copy, 100, MEM_KIND_HEAP, "m.cpp", 10);
         },
         Literal("ABORT: Memory corrupt (100) <Before:4 After:4 Max:4>\n       (m.cpp/10)\n")},
        {"shifted pointer",
         [] {
             auto* p = static_cast<uint8_t*>(MEM_ALLOC(100));
             // The block now seems to start at p, so the front guard is looked for in zeroed data.
             // The back guard is looked for at p + 100, where the real one lies, but its values
             // were made from p - 4: with p at 0x1010 the first byte is 0xC0 where 0xDC is
             // expected.
             void* shifted = p + 4;
             MemFree(&shifted, 96, MEM_KIND_HEAP, "m.cpp", 11);
         },
         Literal("ABORT: Memory corrupt (96) <Before:4 After:4 Max:4>\n       (m.cpp/11)\n")},
    };
    // Each misuse gets its own child process, so blocks it leaves live or damaged do not reach the
    // next case.
    for (const MisuseCase& c : cases) {
        EXPECT_EXIT(c.misuse(), ExitedWithCode(1), c.report) << c.name;
    }
}

// ---- reports ----------------------------------------------------------------

TEST_F(MemoryTest, VerboseInitReportsInOrder) {
    std::string marker(79, '=');
    std::string init = "====[Memory Init]" + std::string(62, '=') + "\n";
    StartMemory(DEBUG_LOGFILE | DEBUG_VERBOSE);
    EXPECT_EQ(Log(), "Basalt v0.43\n" + init + "Quickmemory Initialized (Disabled)\n" +
                         "Memory Initialized (Maximum)\n" + marker + "\n");
    // Opening the log without DEBUG_APPEND empties it and writes the version line again, so the
    // second comparison sees nothing of the first start.
    DebugSetOutput(Path("debug.log").c_str(), DEBUG_LOGFILE | DEBUG_VERBOSE);
    // The limit is shown in whole kilobytes, rounded down: 1536 / 1024 gives 1k.
    MemInit(1536, 0);
    EXPECT_EQ(Log(), "Basalt v0.43\n" + init + "Quickmemory Initialized (Disabled)\n" +
                         "Memory Initialized (limit 1k)\n" + marker + "\n");
}

TEST_F(MemoryTest, ShutdownReportsLeaksInBytesOrKilobytes) {
    StartMemory(DEBUG_LOGFILE);
    void* a = MEM_ALLOC(100);
    void* b = MEM_ALLOC(100);
    // Shutdown reports but does not release: both blocks stay counted, so the next report names
    // three, and they can still be freed afterwards.
    MemShutdown();
    EXPECT_EQ(Log(), "Not all memory was free'd (2 / 216b)\n");
    void* c = MEM_ALLOC(1000);  // 216 + 1008 = 1224 bytes: 1k
    MemShutdown();
    EXPECT_EQ(Log(), "Not all memory was free'd (2 / 216b)\nNot all memory was free'd (3 / 1k)\n");
    MEM_FREE(a, 100);
    MEM_FREE(b, 100);
    MEM_FREE(c, 1000);
}

TEST_F(MemoryTest, VerboseShutdownReportsThePeak) {
    StartMemory(DEBUG_LOGFILE | DEBUG_VERBOSE);
    void* a = MEM_ALLOC(3000);  // 3008
    void* b = MEM_ALLOC(10);    // 20
    MEM_FREE(a, 3000);
    DebugSetOutput(Path("debug.log").c_str(), DEBUG_LOGFILE);  // empties the log, quiet
    DebugSetOutput(Path("debug.log").c_str(), DEBUG_LOGFILE | DEBUG_VERBOSE | DEBUG_APPEND);
    // The peak is 3008 + 20 = 3028 bytes in two blocks, shown as 2k, although just the 20-byte
    // block is still live.
    MemShutdown();
    EXPECT_EQ(Log(), "Basalt v0.43\n====[Memory Remove]" + std::string(60, '=') +
                         "\nMaximum Memory in use (2 / 2k)\nNot all memory was free'd (1 / 20b)\n" +
                         std::string(79, '=') + "\n");
    MEM_FREE(b, 10);
    MemShutdown();  // nothing left: only the peak
    EXPECT_EQ(Log().find("(0 / 0b)"), std::string::npos);
}
