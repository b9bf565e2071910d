// Start-up, checks and fatal reports, the library lock, mutexes, events and
// the clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <thread>

#include "core.h"
#include "core_test_support.h"

using basalt_test::CoreTest;
using basalt_test::Literal;
using basalt_test::ReadFile;
using testing::ExitedWithCode;

namespace {

// /proc/self/exe links to the running executable. parent_path drops the last '/', so it is put
// back to let a file name follow directly.
std::string ProgramDirectory() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
}

// Asks the library where its log goes. The flags are fetched only because the call delivers both.
std::string CurrentLogPath() {
    char path[BASALT_PATH_SIZE];
    DebugFlags flags = 0;
    DebugGetOutput(path, sizeof path, &flags);
    return path;
}

}  // namespace

// ---- switches ---------------------------------------------------------------

struct SwitchCase {
    const char* name;
    const char* commandLine;
    DebugFlags flags;
};

// Switches are found as plain, case-sensitive substrings, so "-debugger" counts as "-debug" and
// "prog--timestampx" still holds "-timestamp". "-unique" sets the value to 0x04E, whether or not
// "-debug" came first; "-window" adds 0x001 and "-timestamp" 0x020, which makes 0x06F for the
// three together.
TEST(ParseDebugSwitches, MapsEachSwitchInTableOrder) {
    const SwitchCase cases[] = {
        {"empty", "", 0},
        {"no switch", "tarvexcfg.exe -MetaSetupStart", 0},
        {"debug", "-debug", 0x006},
        {"unique replaces debug", "-debug -unique", 0x04E},
        {"unique window timestamp", "-unique -window -timestamp", 0x06F},
        {"longer word counts", "-debugger", 0x006},
        {"append alone", "-append", 0x008},
        {"window alone", "x -window", 0x001},
        {"case-sensitive", "-DEBUG -Window", 0},
        {"found inside other text", "prog--timestampx", 0x020},
    };
    for (const SwitchCase& c : cases) {
        EXPECT_EQ(ParseDebugSwitches(c.commandLine), c.flags) << c.name;
    }
}

// ---- start and stop ---------------------------------------------------------

TEST_F(CoreTest, AbsoluteLogNameIsUsedAsGiven) {
    Start(DEBUG_LOGFILE | DEBUG_APPEND, "given.log");
    EXPECT_EQ(CurrentLogPath(), Path("given.log"));
}

TEST_F(CoreTest, RelativeOrShortLogNamesLieBesideTheProgram) {
    // CoreInit is called directly because Start would put the test's directory in front and make
    // the name absolute.
    ASSERT_EQ(CoreInit("tarvexcfg-debug.log", 0), 1);
    EXPECT_EQ(CurrentLogPath(), ProgramDirectory() + "tarvexcfg-debug.log");
    // Needed before the next CoreInit: starting a library that is already started ends the
    // process.
    CoreShutdown();
    // A name of one letter is too short to be taken, so the default "debug.log" beside the program
    // stands in for it.
    ASSERT_EQ(CoreInit("x", 0), 1);
    EXPECT_EQ(CurrentLogPath(), ProgramDirectory() + "debug.log");
}

TEST_F(CoreTest, GetOutputCutsThePathAndGivesTheFlags) {
    Start(DEBUG_VERBOSE | DEBUG_NO_MSGBOX);
    // Room for four characters and the terminator. The call still returns 1 with the path cut, so
    // success does not mean that the path is complete.
    char path[5];
    DebugFlags flags = 0;
    EXPECT_EQ(DebugGetOutput(path, sizeof path, &flags), 1);
    EXPECT_EQ(std::string(path), Path("debug.log").substr(0, 4));
    EXPECT_EQ(flags, DEBUG_VERBOSE | DEBUG_NO_MSGBOX);
    EXPECT_STREQ(CoreVersion(), "0.43");
}

TEST_F(CoreTest, SecondInitWhileStartedIsFatal) {
    Start(0);
    // The fatal second start happens in a child process; the parent's library stays started for
    // TearDown.
    EXPECT_EXIT(CoreInit(Path("debug.log").c_str(), 0), ExitedWithCode(1),
                Literal("Internal error...\nABORT: Basalt already initialized\n"));
}

TEST_F(CoreTest, OutputWorksAfterShutdownAndTheLibraryRestarts) {
    Start(DEBUG_LOGFILE);
    CoreShutdown();
    // Shutting down does not take the log output away: this line must still reach the file chosen
    // by Start.
    DebugPrint("after shutdown\n");
    EXPECT_EQ(ReadFile(Path("debug.log")), "after shutdown\n");
    EXPECT_EQ(CoreInit(Path("again.log").c_str(), DEBUG_LOGFILE), 1);
    DebugPrint("restarted\n");
    EXPECT_EQ(ReadFile(Path("again.log")), "restarted\n");
}

// ---- checks and fatal reports -----------------------------------------------

TEST_F(CoreTest, PassingChecksReturn) {
    Start(0);
    int value = 0;
    // The location is set before each check because the checks take no file or line themselves; a
    // report uses the last one set by the thread.
    SetCheckLocation("here.cpp", 1);
    CheckPointer(&value);
    SetCheckLocation("here.cpp", 2);
    AssertCheck(1, "never shown\n");
    // Reaching this point is the whole test, since a failing check would have ended the process.
    SUCCEED();
}

TEST_F(CoreTest, NullPointerReportNamesTheCheckLocation) {
    Start(0);
    // Flags 0 still show the report (the default presenter writes it to
    // standard error) and still end the process.
    EXPECT_EXIT(
        {
            SetCheckLocation("where.cpp", 42);
            CheckPointer(nullptr);
        },
        ExitedWithCode(1),
        Literal("Internal error...\nASSERT:Pointer is NULL...\n       (where.cpp/42)\n"));
}

TEST_F(CoreTest, AssertAndAbortCarryTheirPrefixes) {
    Start(0);
    // The expected text goes through Literal because it holds parentheses, which a regular
    // expression would take as a group.
    EXPECT_EXIT(
        {
            SetCheckLocation("a.cpp", 7);
            AssertCheck(0, "Bad count (%d)\n", 3);
        },
        ExitedWithCode(1), Literal("\nASSERT:Bad count (3)\n       (a.cpp/7)\n"));
    EXPECT_EXIT(
        {
            SetCheckLocation("b.cpp", 8);
            FatalError("Out of %s\n", "luck");
        },
        ExitedWithCode(1), Literal("\nABORT: Out of luck\n       (b.cpp/8)\n"));
}

TEST_F(CoreTest, FatalReportInTheLogIsAnEmptyLineThenTheReport) {
    Start(DEBUG_LOGFILE | DEBUG_NO_MSGBOX);
    DebugPrint("before\n");
    // No box: nothing at all on standard error.
    EXPECT_EXIT(
        {
            SetCheckLocation("c.cpp", 9);
            FatalError("Message without line end");
        },
        ExitedWithCode(1), "^$");
    // The log shows an empty line, then the report with its own leading line end. As the message
    // has no line end, the location follows on the same line. The child writes to the file that
    // the parent started, so the parent can read the report after the exit.
    EXPECT_EQ(ReadFile(Path("debug.log")),
              "before\n\n\nABORT: Message without line end       (c.cpp/9)\n");
}

TEST_F(CoreTest, FatalReportWithErrorLogGoesToTheErrorFileWithAStamp) {
    Start(DEBUG_LOGFILE | DEBUG_NO_MSGBOX | DEBUG_ERRORLOG | DEBUG_APPEND, "debug-tarvex.log");
    DebugPrint("line\n");
    EXPECT_EXIT(
        {
            SetCheckLocation("d.cpp", 10);
            CheckPointer(nullptr);
        },
        ExitedWithCode(1), "^$");
    // With DEBUG_ERRORLOG the report goes to the error file only, and the ordinary log stays as it
    // was.
    EXPECT_EQ(ReadFile(Path("debug-tarvex.log")), "line\n");
    std::regex stamped("[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} " +
                       Literal("\n\nASSERT:Pointer is NULL...\n       (d.cpp/10)\n"));
    EXPECT_TRUE(std::regex_match(ReadFile(Path("debug-tarvex.err")), stamped))
        << ReadFile(Path("debug-tarvex.err"));
}

TEST_F(CoreTest, ErrorFileWithoutExtensionIsErrorLog) {
    // DEBUG_LOGFILE is not set, so the error file must be written even when ordinary file output
    // is off.
    Start(DEBUG_NO_MSGBOX | DEBUG_ERRORLOG, "debug");
    EXPECT_EXIT(FatalError("gone\n"), ExitedWithCode(1), "^$");
    EXPECT_NE(ReadFile(Path("error.log")).find("\n\nABORT: gone\n"), std::string::npos);
}

TEST_F(CoreTest, InstalledPresenterGetsTheBoxText) {
    Start(0);
    // Set in the parent and in force in the child, which starts as a copy of it; TearDown puts the
    // default presenter back. The expected box text has the caption apart and begins at "ABORT:",
    // without the leading line end that the log gets.
    SetFatalPresenter(
        [](const char* caption, const char* text) { fprintf(stderr, "[%s|%s]", caption, text); });
    EXPECT_EXIT(
        {
            SetCheckLocation("e.cpp", 11);
            FatalError("boxed\n");
        },
        ExitedWithCode(1), Literal("[Internal error...|ABORT: boxed\n       (e.cpp/11)\n]"));
}

TEST_F(CoreTest, CheckLocationIsKeptPerThread) {
    // The body starts a thread, so the child runs the test program afresh instead of going on from
    // a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Start(0);
    EXPECT_EXIT(
        {
            SetCheckLocation("first.cpp", 11);
            std::thread([] { SetCheckLocation("second.cpp", 22); }).join();
            CheckPointer(nullptr);
        },
        ExitedWithCode(1), Literal("(first.cpp/11)"));
}

// ---- library lock -----------------------------------------------------------

TEST_F(CoreTest, LibraryLockIsReentrantAndExcludesOtherThreads) {
    Start(0);
    ASSERT_EQ(LibraryLock(), 1);
    // Locked twice by one thread, so it takes two unlocks before another thread can get in.
    ASSERT_EQ(LibraryLock(), 1);
    std::atomic<bool> entered{false};
    std::thread other([&] {
        LibraryLock();
        entered = true;
        LibraryUnlock();
    });
    LibraryUnlock();
    // Gives the other thread time to enter if the first unlock had wrongly freed the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered);  // still held once
    LibraryUnlock();
    other.join();
    EXPECT_TRUE(entered);
}

TEST_F(CoreTest, SilentDebugLinesTakeNoLock) {
    Start(0xDC);
    ASSERT_EQ(DebugActive(), 0);
    // Held here while another thread prints: a silent line that took the lock would block until
    // the unlock below.
    ASSERT_EQ(LibraryLock(), 1);
    auto done = std::async(std::launch::async, [] {
        DebugPrint("request %d\n", 1);
        DebugSection("quiet");
    });
    // A plain EXPECT, so that the unlock below is reached even on failure. Leaving early would
    // have the future's destructor wait for a thread that is still blocked on the lock.
    EXPECT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    LibraryUnlock();
}

TEST_F(CoreTest, SingleThreadedModeLeavesTheLockFree) {
    Start(0);
    SetSingleThreaded(1);
    EXPECT_EQ(LibraryLock(), 1);  // does nothing
    SetSingleThreaded(0);
    // The lock is tried from another thread because it is reentrant: this thread would get it even
    // if the call above had really taken it.
    auto taken = std::async(std::launch::async, [] {
        int ok = LibraryLock();
        LibraryUnlock();
        return ok;
    });
    ASSERT_EQ(taken.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(taken.get(), 1);
}

// ---- mutexes ----------------------------------------------------------------

TEST_F(CoreTest, MutexWaitsTimeOutWhileAnotherThreadOwnsIt) {
    Start(0);
    MutexHandle mutex = nullptr;
    ASSERT_EQ(MutexCreate(&mutex), 1);
    // A timeout of -1 waits without end; 0 only tries.
    ASSERT_EQ(MutexLock(mutex, -1, __FILE__, __LINE__), 1);
    EXPECT_EQ(MutexLock(mutex, 0, __FILE__, __LINE__), 1);  // owner may lock again
    MutexUnlock(mutex);
    // Each attempt runs on a thread of its own, as the owner could simply lock again, and get()
    // waits for it, so attempts never overlap.
    auto attempt = [mutex](int timeoutMs) {
        return std::async(std::launch::async,
                          [mutex, timeoutMs] {
                              int ok = MutexLock(mutex, timeoutMs, __FILE__, __LINE__);
                              MutexUnlock(mutex);  // releases only if this thread owns it
                              return ok;
                          })
            .get();
    };
    EXPECT_EQ(attempt(20), 0);
    // An unlock by a thread that does not own the mutex must change nothing; the next attempt
    // still fails.
    std::async(std::launch::async, [mutex] { MutexUnlock(mutex); }).get();  // not the owner
    EXPECT_EQ(attempt(0), 0);
    // The second unlock by the owner matches its two locks and frees the mutex.
    MutexUnlock(mutex);
    EXPECT_EQ(attempt(1000), 1);
    MutexClose(&mutex);
    EXPECT_EQ(mutex, nullptr);
}

TEST_F(CoreTest, FailedMutexWaitIsFatalOnlyWhenEndless) {
    Start(0);
    // With a finite timeout, failure is an ordinary result of 0. An endless wait that fails ends
    // the process, and the report names the file and line passed in the call.
    EXPECT_EQ(MutexLock(nullptr, 10, "m.cpp", 3), 0);
    EXPECT_EXIT(MutexLock(nullptr, -1, "m.cpp", 4), ExitedWithCode(1),
                Literal("ABORT: Unable to lock mutex (-1 0xFFFFFFFF)\n       (m.cpp/4)\n"));
}

// ---- events -----------------------------------------------------------------

TEST_F(CoreTest, ManualResetEventStaysSignalledUntilReset) {
    Start(0);
    EventHandle event = nullptr;
    ASSERT_EQ(EventCreate(&event), 1);
    // Neither 0 nor 1, so the 0 expected below proves that the wait wrote it.
    int signalled = 7;
    // Running out of time is not a failure: the call returns 1 and only signalled tells the two
    // outcomes apart.
    EXPECT_EQ(EventWait(event, &signalled, 10, __FILE__, __LINE__), 1);
    EXPECT_EQ(signalled, 0);
    EventSet(event, 1);
    // Two waits in a row both see the signal, so a wait does not use it up.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(EventWait(event, &signalled, 0, __FILE__, __LINE__), 1);
        EXPECT_EQ(signalled, 1);
    }
    EventSet(event, 0);
    EXPECT_EQ(EventWait(event, &signalled, 10, __FILE__, __LINE__), 1);
    EXPECT_EQ(signalled, 0);
    EventClose(&event);
    EXPECT_EQ(event, nullptr);
}

TEST_F(CoreTest, EndlessEventWaitWakesWhenAnotherThreadSignals) {
    Start(0);
    EventHandle event = nullptr;
    ASSERT_EQ(EventCreate(&event), 1);
    std::thread setter([event] {
        // The pause lets the endless wait begin first. If the signal comes earlier all the same,
        // the test still passes, because the event stays set.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EventSet(event, 1);
    });
    int signalled = 0;
    EXPECT_EQ(EventWait(event, &signalled, -1, __FILE__, __LINE__), 1);
    EXPECT_EQ(signalled, 1);
    setter.join();
    EventClose(&event);
}

TEST_F(CoreTest, FailedEventWaitIsFatalOnlyWhenEndless) {
    Start(0);
    // Starts at 1 to show that a failed wait clears it.
    int signalled = 1;
    EXPECT_EQ(EventWait(nullptr, &signalled, 10, "ev.cpp", 1), 0);
    EXPECT_EQ(signalled, 0);
    EXPECT_EXIT(EventWait(nullptr, &signalled, -1, "ev.cpp", 2), ExitedWithCode(1),
                Literal("ABORT: Unable to get signal (-1 0xFFFFFFFF)\n       (ev.cpp/2)\n"));
}

// ---- clock ------------------------------------------------------------------

TEST(TimerSeconds, MeasuresElapsedTime) {
    double start = TimerSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    double elapsed = TimerSeconds() - start;
    // Slightly under the 50 ms slept, to allow for clock rounding; the upper bound is wide for a
    // busy machine and mainly proves that the unit is seconds.
    EXPECT_GE(elapsed, 0.045);
    EXPECT_LT(elapsed, 5.0);
}
