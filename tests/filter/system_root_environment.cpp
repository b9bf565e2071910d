// The filter reports problems to the event log, and a test may well provoke one: every test of
// this program works on a system root of its own, never on the machine's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class SystemRootEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (getenv("TARVEX_SYSTEM_ROOT") != nullptr) return;
        std::string pattern = ::testing::TempDir() + "tarvex-filter-root-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        setenv("TARVEX_SYSTEM_ROOT", root_.c_str(), 1);
    }
    void TearDown() override {
        if (root_.empty()) return;
        unsetenv("TARVEX_SYSTEM_ROOT");
        std::filesystem::remove_all(root_);
    }

private:
    std::string root_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SystemRootEnvironment);

}  // namespace
