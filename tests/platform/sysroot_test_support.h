// Fixture of the stand-in store tests: a fresh system root of the test's own,
// so the machine's stores are never touched, removed with all below it after.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace platform_test {

class TempRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/platform-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        setenv("TARVEX_SYSTEM_ROOT", root_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TARVEX_SYSTEM_ROOT");
        std::filesystem::remove_all(root_);
    }

    std::string root_;
};

}  // namespace platform_test
