// Fixture of the tests of Basalt's registry and event log: the library
// started with a debug log, tracked memory, and a fresh system root of the
// test's own, so the machine's stores are never touched.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core_test_support.h"
#include "memory.h"

namespace basalt_test {

class StoreTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        setenv("TARVEX_SYSTEM_ROOT", Path("root").c_str(), 1);
        Start(DEBUG_LOGFILE);
        MemInit(MEM_NO_LIMIT, 0);
    }
    void TearDown() override {
        MemStats stats;
        MemGetStats(&stats);
        EXPECT_EQ(stats.liveBytes, 0) << "memory left behind";
        unsetenv("TARVEX_SYSTEM_ROOT");
        CoreTest::TearDown();
    }
    std::string Log() const { return ReadFile(Path("debug.log")); }
};

}  // namespace basalt_test
