/*
 * Tests how processes are identified by their start time and how a program is launched in two
 * stages. Spawn creates a process that waits, Release lets it go on to its program and reports
 * errors of that step, and a Pending destroyed without Release ends the process unused. The
 * fixture gives each launch a temporary directory and an output file, whose content shows whether
 * the program ran. The launched processes are not children of the test, so their end is noticed by
 * polling StartTime until it is 0.
 */
#include "process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "sysroot.h"

namespace proc = platform::process;

namespace {

// Returns the state letter from /proc/<pid>/stat, or '?' if it cannot be read. The line looks like
// "42 (odd) name (x) Z 1", where the name itself may hold parentheses, so the last ')' is the one
// that closes it; the state stands two characters further on.
char ProcessState(pid_t pid) {
    std::string stat;
    if (!platform::ReadWholeFile("/proc/" + std::to_string(pid) + "/stat", &stat)) return '?';
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

TEST(ProcessStartTime, NamesLiveProcessesOnly) {
    EXPECT_NE(proc::StartTime(getpid()), 0u);
    EXPECT_EQ(proc::StartTime(getpid()), proc::StartTime(getpid()));
    // 0 is the answer for "no such live process", also for numbers that cannot name a single
    // process.
    EXPECT_EQ(proc::StartTime(0), 0u);
    EXPECT_EQ(proc::StartTime(-1), 0u);

    // A child that renames itself to a name with parentheses and blanks
    // keeps its start time, then ends and lingers as a zombie.
    int ready[2];
    // The pipe steers the child: it blocks until the first byte, then renames itself, and exits on
    // the second.
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char byte = 0;
        if (read(ready[0], &byte, 1) != 1) _exit(1);
        prctl(PR_SET_NAME, "odd) name (x", 0, 0, 0);
        if (read(ready[0], &byte, 1) != 1) _exit(1);
        _exit(0);
    }
    // Taken while the child still waits for its first byte, so it is certainly alive under its old
    // name.
    uint64_t start = proc::StartTime(child);
    EXPECT_NE(start, 0u);
    ASSERT_EQ(write(ready[1], "a", 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(proc::StartTime(child), start);
    ASSERT_EQ(write(ready[1], "b", 1), 1);
    // Waits up to 500 times 10 ms, about 5 seconds. The child stays a zombie because waitpid has
    // not been called yet.
    for (int i = 0; i < 500 && ProcessState(child) != 'Z'; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(ProcessState(child), 'Z');
    // The zombie still has its /proc entry, as the state just read shows, so the entry alone must
    // not count as a live process.
    EXPECT_EQ(proc::StartTime(child), 0u);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(proc::StartTime(child), 0u);
    close(ready[0]);
    close(ready[1]);
}

class PendingProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/process-test-XXXXXX";
        directory_ = mkdtemp(pattern);
        plan_.environment = {"PATH=/usr/bin:/bin"};
        plan_.directory = directory_;
        plan_.outputPath = directory_ + "/output.log";
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }

    // Waits until the process has ended (it is not our child: no reaping).
    static bool Ended(int processId) {
        for (int i = 0; i < 500; ++i) {
            // Polls for about 5 seconds. A zombie counts as ended as well, since StartTime is 0
            // for it.
            if (proc::StartTime(processId) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::string Output() {
        std::string text;
        platform::ReadWholeFile(plan_.outputPath, &text);
        return text;
    }

    std::string directory_;
    proc::LaunchPlan plan_;
};

TEST_F(PendingProcessTest, RunsItsProgramOnlyOnceReleased) {
    plan_.arguments = {"/bin/sh", "-c", "echo ran in $(pwd)"};
    proc::Pending pending;
    ASSERT_EQ(pending.Spawn(plan_), 0);
    ASSERT_GT(pending.processId(), 0);
    // Gives a process that wrongly starts its program early the time to write output.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Output(), "");  // still waiting
    ASSERT_EQ(pending.Release(), 0);
    ASSERT_TRUE(Ended(pending.processId()));
    // The directory in the text shows that the program runs in the plan's directory.
    EXPECT_EQ(Output(), "ran in " + directory_ + "\n");
    // A process can be released once; a second call finds nothing waiting.
    EXPECT_EQ(pending.Release(), ECHILD);
}

TEST_F(PendingProcessTest, UnreleasedProcessEndsWithoutRunningItsProgram) {
    plan_.arguments = {"/bin/sh", "-c", "echo ran"};
    int processId = 0;
    {
        proc::Pending pending;
        ASSERT_EQ(pending.Spawn(plan_), 0);
        // Copied out, because pending is destroyed at the end of this block and its process has to
        // be watched beyond that.
        processId = pending.processId();
    }
    EXPECT_TRUE(Ended(processId));
    EXPECT_FALSE(std::filesystem::exists(plan_.outputPath));
}

TEST_F(PendingProcessTest, ReleaseOfAProcessKilledMeanwhileFailsWithoutSignal) {
    // The starter must survive writing to a process that is gone.
    plan_.arguments = {"/bin/sh", "-c", "echo ran"};
    proc::Pending pending;
    ASSERT_EQ(pending.Spawn(plan_), 0);
    ASSERT_EQ(kill(pending.processId(), SIGKILL), 0);
    // Waiting for the end first makes sure Release meets a dead process and not one about to die.
    // An unhandled SIGPIPE from that write would end the whole test program.
    ASSERT_TRUE(Ended(pending.processId()));
    EXPECT_EQ(pending.Release(), ECHILD);
}

TEST_F(PendingProcessTest, FailuresBeforeTheProgramComeBackAsErrno) {
    struct Case {
        const char* name;
        std::string program;
        std::string directory;
        int expected;
    };
    const std::string plain = directory_ + "/plain";
    ASSERT_TRUE(platform::WriteFileAtomic(plain, "not a program\n"));
    const Case cases[] = {
        {"missing program", directory_ + "/none", directory_, ENOENT},
        {"file without execute permission", plain, directory_, EACCES},
        {"missing working directory", "/bin/true", directory_ + "/gone", ENOENT},
    };
    for (const Case& c : cases) {
        plan_.arguments = {c.program};
        plan_.directory = c.directory;
        proc::Pending pending;
        // Spawn succeeds even for a program that cannot run, because the process has not tried to
        // start it yet; the errno comes from Release.
        ASSERT_EQ(pending.Spawn(plan_), 0) << c.name;
        EXPECT_EQ(pending.Release(), c.expected) << c.name;
    }
}

}  // namespace
