// Member pools: chunk sizes and growth, reuse of returned members, double
// and foreign frees, reset, slot-size changes and the report of members
// never returned.
#include "pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core.h"
#include "memory.h"
#include "tracked_test_support.h"

using basalt_test::Literal;
using basalt_test::TrackedTest;
using testing::ExitedWithCode;

namespace {

// A chunk: header, one link per member, one slot (member size rounded up to
// a multiple of 8) per member.
int32_t ChunkSize(int32_t memberSize, int32_t count) {
    int32_t slot = (memberSize + 7) & ~7;
    return (slot + POOL_LINK_SIZE) * count + POOL_CHUNK_HEADER_SIZE;
}

// Bytes the memory manager counts for a block of size bytes.
int32_t BlockSize(int32_t size) {
    return (size + 11) & ~3;
}

// Bytes counted for a chunk: one tracked block of the chunk size.
int32_t ChunkBytes(int32_t memberSize, int32_t count) {
    return BlockSize(ChunkSize(memberSize, count));
}

class PoolTest : public TrackedTest {
protected:
    void TearDown() override {
        if (pool_ != nullptr) PoolDestroy(&pool_);
        TrackedTest::TearDown();
    }

    void Make(int32_t memberSize, int32_t growCount) {
        ASSERT_EQ(POOL_CREATE(pool_), 1);
        PoolSetMemberSize(pool_, memberSize);
        PoolSetGrowCount(pool_, growCount);
    }

    static MemStats Stats() {
        MemStats stats;
        MemGetStats(&stats);
        return stats;
    }

    Pool* pool_ = nullptr;
};

TEST_F(PoolTest, ChunkSizeFollowsSlotAndLinkSizes) {
    // With 32-bit pointers the figures were (slot + 8) x count + 20; this
    // build uses the real 64-bit link and header sizes.
    EXPECT_EQ(ChunkSize(36, 100), (40 + 16) * 100 + 32);
    const struct {
        const char* name;
        int32_t memberSize;
        int32_t growCount;
    } cases[] = {
        {"one byte, slot 8", 1, 10},       {"exact multiple of 8", 16, 3},
        {"data file entry size", 36, 100}, {"rounded to 48", 41, 20},
        {"single member chunks", 100, 1},
    };
    for (const auto& c : cases) {
        Make(c.memberSize, c.growCount);
        int32_t before = Stats().liveBytes;
        PoolAlloc(pool_, c.memberSize, __FILE__, __LINE__);
        EXPECT_EQ(Stats().liveBytes - before, ChunkBytes(c.memberSize, c.growCount)) << c.name;
        PoolReset(pool_);
        PoolDestroy(&pool_);
        EXPECT_EQ(pool_, nullptr);
    }
}

TEST_F(PoolTest, GrowsByOneChunkWhenEveryMemberIsOut) {
    Make(36, 100);
    int32_t chunkBytes = ChunkBytes(36, 100);
    int32_t base = Stats().liveBytes;
    std::vector<uint8_t*> members;
    std::set<uint8_t*> distinct;
    for (int i = 0; i < 101; ++i) {
        auto* m = static_cast<uint8_t*>(POOL_ALLOC(pool_, 36));
        ASSERT_EQ(reinterpret_cast<uintptr_t>(m) % 8, 0u) << "member " << i;
        // Members are not zeroed by the pool; a full write must stay inside
        // the slot (the chunk's guards are checked when it is freed).
        memset(m, 0xA5, 36);
        members.push_back(m);
        distinct.insert(m);
        EXPECT_EQ(Stats().liveBytes - base, (i < 100 ? 1 : 2) * chunkBytes) << "member " << i;
    }
    EXPECT_EQ(distinct.size(), 101u);
    for (uint8_t* m : members) EXPECT_EQ(POOL_FREE(pool_, m, 36), 1);
}

TEST_F(PoolTest, ReturnedMemberIsHandedOutNextAndCannotBeReturnedTwice) {
    Make(24, 4);
    void* a = POOL_ALLOC(pool_, 24);
    void* b = POOL_ALLOC(pool_, 24);
    void* keep = b;
    ASSERT_EQ(POOL_FREE(pool_, b, 24), 1);
    EXPECT_EQ(b, nullptr) << "the caller's pointer is cleared";

    void* again = keep;
    EXPECT_EQ(POOL_FREE(pool_, again, 24), 0) << "second free of the same member";
    EXPECT_EQ(again, keep) << "a refused free changes nothing";

    int stackValue = 0;
    void* foreign = &stackValue;
    EXPECT_EQ(POOL_FREE(pool_, foreign, 24), 0);
    void* none = nullptr;
    EXPECT_EQ(POOL_FREE(pool_, none, 24), 0);

    EXPECT_EQ(POOL_ALLOC(pool_, 24), keep) << "last freed is first handed out";
    EXPECT_EQ(POOL_FREE(pool_, a, 24), 1);
    void* kept = keep;
    EXPECT_EQ(POOL_FREE(pool_, kept, 24), 1);
    PoolDestroy(&pool_);
    EXPECT_EQ(Log().find("Not all pool memory"), std::string::npos)
        << "the refused frees must not have changed the live count";
}

TEST_F(PoolTest, DestroyReportsMembersNeverReturnedWithTheCreatorsLocation) {
    int line = __LINE__ + 1;
    ASSERT_EQ(PoolCreate(&pool_, "rules.cpp", line), 1);
    PoolSetMemberSize(pool_, 36);
    PoolSetGrowCount(pool_, 2);
    for (int i = 0; i < 4; ++i) POOL_ALLOC(pool_, 36);
    void* back = POOL_ALLOC(pool_, 36);
    POOL_FREE(pool_, back, 36);
    PoolDestroy(&pool_);
    EXPECT_EQ(pool_, nullptr);
    EXPECT_NE(Log().find("Not all pool memory was freed (4) for (rules.cpp/" +
                         std::to_string(line) + ")\n"),
              std::string::npos)
        << Log();
}

TEST_F(PoolTest, ResetFreesEveryMemberAndKeepsTheChunks) {
    Make(16, 3);
    std::set<void*> first;
    for (int i = 0; i < 6; ++i) first.insert(POOL_ALLOC(pool_, 16));
    int32_t bytes = Stats().liveBytes;
    ASSERT_EQ(PoolReset(pool_), 1);
    std::set<void*> second;
    for (int i = 0; i < 6; ++i) second.insert(POOL_ALLOC(pool_, 16));
    EXPECT_EQ(second, first) << "the same six slots come back";
    EXPECT_EQ(Stats().liveBytes, bytes) << "no chunk was added or freed";
    PoolReset(pool_);
    PoolDestroy(&pool_);
    EXPECT_EQ(Log().find("Not all pool memory"), std::string::npos);
}

TEST_F(PoolTest, MemberSizeChangeKeepsChunksOnlyWhileTheSlotSizeStays) {
    Make(36, 10);
    POOL_ALLOC(pool_, 36);
    int32_t withChunk = Stats().liveBytes;
    PoolSetMemberSize(pool_, 40);  // slot 40 both times
    EXPECT_EQ(Stats().liveBytes, withChunk);
    POOL_ALLOC(pool_, 40);
    EXPECT_EQ(Stats().liveBytes, withChunk) << "the kept chunk still had room";

    PoolSetMemberSize(pool_, 44);  // slot 48: chunks go back, members with them
    EXPECT_EQ(Stats().liveBytes, withChunk - ChunkBytes(36, 10));
    POOL_ALLOC(pool_, 44);
    EXPECT_EQ(Stats().liveBytes, withChunk - ChunkBytes(36, 10) + ChunkBytes(44, 10));
    PoolReset(pool_);
}

TEST_F(PoolTest, WrongMemberSizeIsFatalAndNamesTheCaller) {
    Make(36, 10);
    EXPECT_EXIT(PoolAlloc(pool_, 12, "caller.cpp", 77), ExitedWithCode(1),
                Literal("Invalid pool member size (12 != 36) from (caller.cpp/77)"));
    void* member = POOL_ALLOC(pool_, 36);
    EXPECT_EXIT(PoolFree(pool_, &member, 40, "caller.cpp", 78), ExitedWithCode(1),
                Literal("Invalid pool member size (40 != 36) from (caller.cpp/78)"));
    EXPECT_EQ(POOL_FREE(pool_, member, 36), 1);
}

}  // namespace
