// Fixture of the tests of Basalt's modules that allocate: the library started
// with a debug log in the test's directory and tracked memory, and no byte
// left allocated when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core_test_support.h"
#include "memory.h"

namespace basalt_test {

class TrackedTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        Start(DEBUG_LOGFILE);
        MemInit(MEM_NO_LIMIT, 0);
    }
    void TearDown() override {
        MemStats stats;
        MemGetStats(&stats);
        EXPECT_EQ(stats.liveBytes, 0) << "memory left behind";
        CoreTest::TearDown();
    }
    std::string Log() const { return ReadFile(Path("debug.log")); }
};

}  // namespace basalt_test
