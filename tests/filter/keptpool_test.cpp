// The kept pool: a taker gets the latest idle object of its kind, a full pool pushes out the
// object idle the longest, and release destroys what is idle in every pool.
#include "code/keptpool.h"

#include <gtest/gtest.h>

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

}  // namespace
