// Helpers for the tests of Basalt's core and memory manager.
#pragma once

#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core.h"

namespace basalt_test {

// The text of a file, or "" when it does not exist.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool FileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

// While it lives, the calling thread meets file permissions as the unprivileged user "nobody"
// (65534) does: the tests run as the superuser, whom permission bits do not stop. Files the
// thread creates meanwhile belong to that user. The debug log the library writes to is made
// writable for it first, so that the library's lines are not lost meanwhile.
class AsUnprivilegedUser {
public:
    static constexpr uid_t kNobody = 65534;
    explicit AsUnprivilegedUser(const std::string& debugLog) {
        std::ofstream(debugLog, std::ios::app).close();
        chmod(debugLog.c_str(), 0666);
        uid_ = setfsuid(kNobody);
        gid_ = setfsgid(kNobody);
    }
    ~AsUnprivilegedUser() {
        setfsuid(uid_);
        setfsgid(gid_);
    }
    AsUnprivilegedUser(const AsUnprivilegedUser&) = delete;
    AsUnprivilegedUser& operator=(const AsUnprivilegedUser&) = delete;

private:
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

// A regular expression (POSIX extended) that matches text literally.
inline std::string Literal(const std::string& text) {
    std::string pattern;
    for (char c : text) {
        if (std::string(".[]{}()\\*+?^$|").find(c) != std::string::npos) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// Every test starts the library itself (with its own flags) and finds it
// stopped and silent again afterwards, so tests may run in one process in
// any order. Files go to a fresh directory of the test's own.
class CoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "basalt-core-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern + "/";
    }

    void TearDown() override {
        DebugSetOutput("", 0);
        SetFatalPresenter(nullptr);
        CoreShutdown();
        std::filesystem::remove_all(dir_);
    }

    std::string Path(const std::string& name) const { return dir_ + name; }

    // Starts the library with a log file in the test's directory.
    void Start(DebugFlags flags, const std::string& name = "debug.log") {
        ASSERT_EQ(CoreInit(Path(name).c_str(), flags), 1);
    }

    std::string dir_;
};

}  // namespace basalt_test
