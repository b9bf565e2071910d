/*
 * Checks starting, waiting for, leaving and closing threads, and the message pump that runs while
 * a thread is awaited. Each test keeps a Worker on its own stack and passes its address to the
 * thread, and the two sides talk through the atomic flags in it: the test sets stop, the thread
 * sets left. A test must therefore see the thread finish before it returns. Time limits are
 * checked with generous bounds, because the scheduler may delay either side.
 */
#include "thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A thread that runs until told to stop and then reports that it left.
struct Worker {
    std::atomic<bool> stop{false};
    std::atomic<bool> left{false};
    int runMs = -1;  // >= 0: end on its own after that many milliseconds
};

void RunWorker(void* argument) {
    Worker* worker = static_cast<Worker*>(argument);
    auto start = Clock::now();
    while (!worker->stop.load() &&
           (worker->runMs < 0 || SecondsSince(start) * 1000 < worker->runMs)) {
        SleepMs(5);
    }
    // This is the last use of the worker. Once the flag is seen, the test may return and let the
    // object on its stack go.
    worker->left.store(true);
}

void ExitEarly(void* argument) {
    Worker* worker = static_cast<Worker*>(argument);
    // Set before ThreadExit, since nothing after that call would run in this thread.
    worker->left.store(true);
    ThreadExit();
}

TEST(ThreadWait, ReturnsOneWhenTheThreadEndsWithinTheLimit) {
    Worker worker;
    worker.runMs = 250;
    ThreadHandle handle = nullptr;
    ASSERT_EQ(ThreadCreate(&handle, &worker, RunWorker), 1);
    ASSERT_NE(handle, nullptr);
    auto start = Clock::now();
    EXPECT_EQ(ThreadWait(handle, 10000), 1);
    double waited = SecondsSince(start);
    // The thread runs for 250 ms, so a wait that returned without blocking would fail the lower
    // bound.
    EXPECT_GT(waited, 0.15);
    EXPECT_LT(waited, 3.0);  // well before the limit
    EXPECT_TRUE(worker.left.load());
    // A second wait on the ended thread answers at once.
    EXPECT_EQ(ThreadWait(handle, 1000), 1);
    ThreadClose(&handle);
    EXPECT_EQ(handle, nullptr);
}

TEST(ThreadWait, ReturnsZeroWhenTheLimitRunsOut) {
    Worker worker;
    ThreadHandle handle = nullptr;
    ASSERT_EQ(ThreadCreate(&handle, &worker, RunWorker), 1);
    auto start = Clock::now();
    EXPECT_EQ(ThreadWait(handle, 1000), 0);
    double waited = SecondsSince(start);
    EXPECT_GT(waited, 0.9);
    EXPECT_LT(waited, 4.0);
    EXPECT_FALSE(worker.left.load());

    worker.stop.store(true);
    // stop has to be set first: this worker has no run time of its own, and a wait without a limit
    // would otherwise never return.
    EXPECT_EQ(ThreadWait(handle, THREAD_WAIT_FOREVER), 1);
    EXPECT_TRUE(worker.left.load());
    ThreadClose(&handle);
}

TEST(ThreadWait, NoLimitOrNoHandleAnswersAtOnce) {
    Worker worker;
    ThreadHandle handle = nullptr;
    ASSERT_EQ(ThreadCreate(&handle, &worker, RunWorker), 1);
    auto start = Clock::now();
    // A limit of zero or below, or no handle, gives 1 although the thread is still running, so a
    // result of 1 proves the end of the thread only when the limit was positive and the handle
    // valid.
    EXPECT_EQ(ThreadWait(handle, 0), 1);
    EXPECT_EQ(ThreadWait(handle, -5), 1);
    EXPECT_EQ(ThreadWait(nullptr, 1000), 1);
    EXPECT_LT(SecondsSince(start), 0.09);  // less than one wait slice
    EXPECT_FALSE(worker.left.load());
    worker.stop.store(true);
    EXPECT_EQ(ThreadWait(handle, 10000), 1);
    ThreadClose(&handle);
}

TEST(ThreadExit, EndsTheThreadAsSeenByItsOwner) {
    Worker worker;
    ThreadHandle handle = nullptr;
    ASSERT_EQ(ThreadCreate(&handle, &worker, ExitEarly), 1);
    EXPECT_EQ(ThreadWait(handle, 10000), 1);
    EXPECT_TRUE(worker.left.load());
    ThreadClose(&handle);
}

TEST(ThreadClose, LetsARunningThreadFinishOnItsOwn) {
    Worker worker;
    ThreadHandle handle = nullptr;
    ASSERT_EQ(ThreadCreate(&handle, &worker, RunWorker), 1);
    // Closing gives up the handle but neither stops the thread nor waits for it. With the handle
    // gone, left is the one sign of the thread's end that the test can still watch.
    ThreadClose(&handle);
    EXPECT_EQ(handle, nullptr);
    ThreadClose(&handle);  // closing nothing is harmless
    worker.stop.store(true);
    auto start = Clock::now();
    while (!worker.left.load() && SecondsSince(start) < 10) SleepMs(5);
    EXPECT_TRUE(worker.left.load());
    SleepMs(50);  // let the thread release its side of the handle
}

std::atomic<int> g_pumped{0};

void CountPump() {
    g_pumped.fetch_add(1);
}

TEST(PumpMessages, RunsTheInstalledHookBetweenWaitSlices) {
    g_pumped.store(0);
    EXPECT_EQ(PumpMessages(), 1);  // no hook: only yields
    EXPECT_EQ(g_pumped.load(), 0);
    SetMessagePumpHook(CountPump);
    EXPECT_EQ(PumpMessages(), 1);
    EXPECT_EQ(g_pumped.load(), 1);

    Worker worker;
    worker.runMs = 350;
    ThreadHandle handle = nullptr;
    ASSERT_EQ(ThreadCreate(&handle, &worker, RunWorker), 1);
    EXPECT_EQ(ThreadWait(handle, 10000), 1);
    // One of the three calls is the direct PumpMessages above; the other two must have come from
    // inside ThreadWait.
    EXPECT_GE(g_pumped.load(), 3);  // at least two slices ran out before the end
    ThreadClose(&handle);

    // The hook is shared by the whole process, so it is removed again; otherwise it would go on
    // running during the waits of later tests.
    SetMessagePumpHook(nullptr);
    int before = g_pumped.load();
    PumpMessages();
    EXPECT_EQ(g_pumped.load(), before);
}

TEST(ThreadSupport, StartsAndStops) {
    EXPECT_EQ(ThreadSupportStart(), 1);
    EXPECT_EQ(ThreadSupportStart(), 1);
    EXPECT_EQ(ThreadSupportStop(), 1);
    // Starting and stopping may both be repeated, and every call reports success.
    EXPECT_EQ(ThreadSupportStop(), 1);
}

TEST(ThreadDeathTest, NullHandleAddressEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // RunWorker could not work with a null argument, so the process must end before a thread gets
    // to run it.
    EXPECT_EXIT(ThreadCreate(nullptr, nullptr, RunWorker), ::testing::ExitedWithCode(1),
                "Pointer is NULL");
    ThreadHandle handle = nullptr;
    EXPECT_EXIT(ThreadCreate(&handle, nullptr, nullptr), ::testing::ExitedWithCode(1),
                "Pointer is NULL");
}

}  // namespace
