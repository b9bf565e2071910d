// What the tests of the filter's services share: Basalt started with a debug
// log, tracked memory and thread support; a fresh module directory and system
// root of the test's own; files written as an editor or an installer would;
// parsed configuration texts; and waiting for something a thread does.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "basalt.h"

namespace services_test {

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the file in one step, as a careful writer does (new inode).
inline void ReplaceFile(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::filesystem::rename(temporary, path);
}

// Rewrites the file in place, as a plain editor does.
inline void RewriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Polls condition until it holds or limitMs pass.
inline bool WaitFor(const std::function<bool()>& condition, int limitMs = 8000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// A parsed configuration text, as the configuration service hands it over.
class ParsedFile {
public:
    explicit ParsedFile(const std::string& text) {
        DataFileCreate(&file_);
        DataFileSetMultiple(file_, 1);
        DataFileSetOrder(file_, 2);
        char* buffer = nullptr;
        DataFileAllocBuffer(file_, &buffer, static_cast<int32_t>(text.size()) + 1);
        text.copy(buffer, text.size());
        DataFileParse(file_, buffer, static_cast<int>(text.size()));
    }
    ~ParsedFile() { DataFileDestroy(&file_); }
    ParsedFile(const ParsedFile&) = delete;
    ParsedFile& operator=(const ParsedFile&) = delete;
    DataFile* get() const { return file_; }

private:
    DataFile* file_ = nullptr;
};

class ServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "tarvex-services-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        base_ = pattern + "/";
        setenv("TARVEX_SYSTEM_ROOT", (base_ + "system-root").c_str(), 1);
    }
    void TearDown() override {
        if (started_) {
            ThreadSupportStop();
            MemStats stats;
            MemGetStats(&stats);
            EXPECT_EQ(stats.liveBytes, 0) << "memory left behind";
            DebugSetOutput("", 0);
            CoreShutdown();
        }
        unsetenv("TARVEX_SYSTEM_ROOT");
        std::filesystem::remove_all(base_);
    }
    // Starts Basalt as the filter does, with the debug log file in the module
    // directory (switched on unless flags say otherwise).
    void Start(DebugFlags flags = DEBUG_LOGFILE | DEBUG_VERBOSE | DEBUG_NO_MSGBOX) {
        ASSERT_EQ(CoreInit(DebugLogPath().c_str(), flags), 1);
        MemInit(MEM_NO_LIMIT, 0);
        ThreadSupportStart();
        started_ = true;
    }
    std::string DebugLogPath() const { return base_ + "debug-tarvex.log"; }
    std::string DebugLog() const { return ReadFile(DebugLogPath()); }
    bool DebugLogHas(const std::string& text) const {
        return DebugLog().find(text) != std::string::npos;
    }

    std::string base_;  // the module directory, ending in '/'
    bool started_ = false;
};

}  // namespace services_test
