// Fixture of the tests of Basalt's registry and event log: a tracked test
// (tracked_test_support.h) with a fresh system root of the test's own, so the
// machine's stores are never touched.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "tracked_test_support.h"

namespace basalt_test {

class StoreTest : public TrackedTest {
protected:
    void SetUp() override {
        TrackedTest::SetUp();
        setenv("TARVEX_SYSTEM_ROOT", Path("root").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TARVEX_SYSTEM_ROOT");
        TrackedTest::TearDown();
    }
};

}  // namespace basalt_test
