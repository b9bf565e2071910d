/*
 * Checks how the system root is chosen and created, that an atomic write replaces a file whole,
 * and that the file lock holds between processes. Each test points the root variable at a path
 * inside its own temporary directory, which is removed afterwards.
 */
#include "sysroot.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class SystemRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/sysroot-test-XXXXXX";
        base_ = mkdtemp(pattern);
        // Neither "root" nor "nested" exists yet, so the first use has to create both levels.
        setenv("TARVEX_SYSTEM_ROOT", (base_ + "/root/nested").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TARVEX_SYSTEM_ROOT");
        std::filesystem::remove_all(base_);
    }
    std::string base_;
};

TEST_F(SystemRootTest, RootIsCreatedOnFirstUseAndPathsLieBelowIt) {
    std::string root = platform::SystemRoot();
    EXPECT_EQ(root, base_ + "/root/nested");
    EXPECT_TRUE(std::filesystem::is_directory(root));
    EXPECT_EQ(platform::SystemPath("registry"), root + "/registry");
}

TEST_F(SystemRootTest, FallsBackToXdgStateHome) {
    unsetenv("TARVEX_SYSTEM_ROOT");
    const char* oldState = std::getenv("XDG_STATE_HOME");
    // Copied because the setenv below may invalidate the pointer getenv returned.
    std::string saved = oldState ? oldState : "";
    setenv("XDG_STATE_HOME", base_.c_str(), 1);
    EXPECT_EQ(platform::SystemRoot(), base_ + "/tarvex-system");
    if (oldState) setenv("XDG_STATE_HOME", saved.c_str(), 1);
    else unsetenv("XDG_STATE_HOME");
}

TEST_F(SystemRootTest, AtomicWriteReplacesWholeContentAndLeavesNoTemporary) {
    std::string path = platform::SystemPath("store.txt");
    ASSERT_TRUE(platform::WriteFileAtomic(path, "first"));
    ASSERT_TRUE(platform::WriteFileAtomic(path, "second, longer"));
    std::string content;
    ASSERT_TRUE(platform::ReadWholeFile(path, &content));
    EXPECT_EQ(content, "second, longer");
    // The store file should be the only entry; a leftover temporary would make the count 2.
    int files = 0;
    for (auto& entry : std::filesystem::directory_iterator(platform::SystemRoot())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1);
    EXPECT_FALSE(platform::WriteFileAtomic(base_ + "/missing-dir/x", "y"));
}

TEST_F(SystemRootTest, FileLockExcludesAnotherProcess) {
    std::string lockPath = platform::SystemPath("store.lock");
    std::string marker = platform::SystemPath("marker");
    pid_t child;
    {
        platform::FileLock lock(lockPath);
        ASSERT_TRUE(lock.held());
        child = fork();
        if (child == 0) {
            // The inherited descriptor shares the parent's lock; drop it so
            // that this process competes like an unrelated one.
            close_range(3, ~0U, 0);
            platform::FileLock inner(lockPath);  // waits for the parent
            // Exit code 3 means the lock was obtained before the parent wrote the marker. _exit
            // keeps the child from running on into the test framework.
            _exit(std::filesystem::exists(marker) ? 0 : 3);
        }
        // Gives the child time to reach the lock while it is still held; the marker is written
        // before the release.
        usleep(100 * 1000);
        ASSERT_TRUE(platform::WriteFileAtomic(marker, "parent was first"));
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
