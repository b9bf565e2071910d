// The kept pool: a taker gets the latest idle object of its kind, a full pool pushes out the
// object idle the longest, release destroys what is idle in every pool, and no more calls than
// the limit code at once.
#include "code/keptpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

std::vector<int*> destroyed;

void Destroy(void* object) {
    destroyed.push_back(static_cast<int*>(object));
}

constinit KeptPool pool{Destroy};

TEST(KeptPoolTest, TakesTheLatestOfAKindAndPushesOutTheOldestWhenFull) {
    KeptPoolsRelease();
    destroyed.clear();
    const int limit = KeptPoolLimit();
    std::vector<int> objects(limit + 1);
    EXPECT_EQ(KeptPoolTake(&pool, 0), nullptr);
    // Kind 1 for the first and the last; kind 0 between.
    for (int i = 0; i <= limit; i++) KeptPoolGive(&pool, &objects[i], i == 0 || i == limit);
    // The first one given back was idle the longest: pushed out for the last.
    ASSERT_EQ(destroyed, std::vector<int*>{&objects[0]});
    EXPECT_EQ(KeptPoolTake(&pool, 1), &objects[limit]);
    EXPECT_EQ(KeptPoolTake(&pool, 1), nullptr);
    EXPECT_EQ(KeptPoolTake(&pool, 0), &objects[limit - 1]);
    EXPECT_EQ(KeptPoolTake(&pool, 0), &objects[limit - 2]);

    KeptPoolsRelease();
    EXPECT_EQ(destroyed.size(), static_cast<size_t>(limit - 2));
    EXPECT_EQ(KeptPoolTake(&pool, 0), nullptr);
}

TEST(KeptPoolTest, ACallPastTheLimitWaitsForATurnToEnd) {
    const int limit = KeptPoolLimit();
    for (int i = 0; i < limit; i++) CodingTurnBegin();
    std::atomic<bool> started = false;
    std::thread late([&] {
        CodingTurnBegin();
        started = true;
        CodingTurnEnd();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(started);
    CodingTurnEnd();
    late.join();
    EXPECT_TRUE(started);
    for (int i = 1; i < limit; i++) CodingTurnEnd();
}

}  // namespace
