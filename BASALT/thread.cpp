// Basalt threads on POSIX threads.
//
// A handle is a small record shared by the owner and the thread: the thread
// marks it ended when its function returns or calls ThreadExit, and the owner
// waits for that mark in 100 ms slices. Whichever of the two lets go of the
// record last deletes it, so a handle closed while its thread still runs
// neither dangles nor leaks.
#include "thread.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <new>

#include "core.h"

struct BasaltThread {
    pthread_t thread;
    ThreadFunction function;
    void* argument;
    pthread_mutex_t lock;
    pthread_cond_t endedSignal;   // waits on CLOCK_MONOTONIC
    bool ended;                   // under lock
    std::atomic<int> references;  // the owner's handle and the running thread
};

namespace {

constexpr int kWaitSliceMs = 100;

std::atomic<MessagePumpHook> g_pumpHook{nullptr};

// Process-wide thread support state: a mutex and two counters, prepared by
// ThreadSupportStart and released by ThreadSupportStop.
struct ThreadSupport {
    MutexHandle mutex;
    long counters[2];
};
ThreadSupport g_support;

BasaltThread* NewRecord(void* argument, ThreadFunction function) {
    BasaltThread* record = new (std::nothrow) BasaltThread();
    if (record == nullptr) return nullptr;
    record->function = function;
    record->argument = argument;
    record->references.store(2);
    pthread_condattr_t attributes;
    bool ready = pthread_condattr_init(&attributes) == 0;
    ready = ready && pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) == 0 &&
            pthread_cond_init(&record->endedSignal, &attributes) == 0;
    if (ready && pthread_mutex_init(&record->lock, nullptr) != 0) {
        pthread_cond_destroy(&record->endedSignal);
        ready = false;
    }
    pthread_condattr_destroy(&attributes);
    if (!ready) {
        delete record;
        return nullptr;
    }
    return record;
}

void DeleteRecord(BasaltThread* record) {
    pthread_cond_destroy(&record->endedSignal);
    pthread_mutex_destroy(&record->lock);
    delete record;
}

void Release(BasaltThread* record) {
    if (record->references.fetch_sub(1) == 1) DeleteRecord(record);
}

// Marks the thread ended however it leaves its function: by returning, or by
// ThreadExit, whose unwinding runs this destructor.
struct EndMark {
    BasaltThread* record;
    ~EndMark() {
        pthread_mutex_lock(&record->lock);
        record->ended = true;
        pthread_cond_broadcast(&record->endedSignal);
        pthread_mutex_unlock(&record->lock);
        Release(record);
    }
};

void* ThreadStart(void* argument) {
    BasaltThread* record = static_cast<BasaltThread*>(argument);
    EndMark mark{record};
    record->function(record->argument);
    return nullptr;
}

enum class SliceOutcome { Ended, TimedOut, Failed, Other };

// Waits up to one slice for the thread to end; *code gets the wait's own
// result for the report of an unexpected outcome.
SliceOutcome WaitSlice(BasaltThread* record, int* code) {
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_nsec += kWaitSliceMs * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    int result = pthread_mutex_lock(&record->lock);
    if (result != 0) {
        *code = result;
        return SliceOutcome::Failed;
    }
    // Loop over wake-ups that come without the thread having ended.
    while (!record->ended && result == 0) {
        result = pthread_cond_timedwait(&record->endedSignal, &record->lock, &deadline);
    }
    bool ended = record->ended;
    pthread_mutex_unlock(&record->lock);
    *code = result;
    if (ended) return SliceOutcome::Ended;
    if (result == ETIMEDOUT) return SliceOutcome::TimedOut;
    if (result == EINVAL || result == EPERM) return SliceOutcome::Failed;
    return SliceOutcome::Other;
}

bool HasEnded(BasaltThread* record) {
    pthread_mutex_lock(&record->lock);
    bool ended = record->ended;
    pthread_mutex_unlock(&record->lock);
    return ended;
}

}  // namespace

int ThreadCreate(ThreadHandle* handle, void* argument, ThreadFunction function) {
    BASALT_CHECK(handle);
    *handle = nullptr;
    SetCheckLocation(__FILE__, __LINE__);
    CheckPointer(reinterpret_cast<const void*>(function));
    BasaltThread* record = NewRecord(argument, function);
    if (record == nullptr) return 0;
    if (pthread_create(&record->thread, nullptr, ThreadStart, record) != 0) {
        DeleteRecord(record);
        return 0;
    }
    *handle = record;
    return 1;
}

void ThreadExit() {
    pthread_exit(nullptr);
}

void ThreadClose(ThreadHandle* handle) {
    BASALT_CHECK(handle);
    BasaltThread* record = *handle;
    if (record == nullptr) return;
    *handle = nullptr;
    // An ended thread is only leaving its start routine, so joining it is
    // short and frees its resources now; a running one frees them itself
    // when it ends. A thread closing its own handle cannot join itself.
    if (HasEnded(record) && !pthread_equal(record->thread, pthread_self())) {
        pthread_join(record->thread, nullptr);
    } else {
        pthread_detach(record->thread);
    }
    Release(record);
}

int ThreadWait(ThreadHandle handle, int limitMs) {
    if (handle == nullptr) return 1;
    int result = 1;
    for (int waited = 0; limitMs == THREAD_WAIT_FOREVER || waited < limitMs;
         waited += kWaitSliceMs) {
        int code = 0;
        switch (WaitSlice(handle, &code)) {
            case SliceOutcome::Ended:
                return 1;
            case SliceOutcome::Failed:
                return 0;
            case SliceOutcome::TimedOut:
                result = 0;
                break;
            case SliceOutcome::Other:
                DebugPrint("Unknown thread wait return [%d : %.8X]\n", code,
                           static_cast<unsigned>(code));
                break;
        }
        PumpMessages();
    }
    return result;
}

void ThreadJoin(ThreadHandle* handle, int patienceMs, const char* name) {
    BASALT_CHECK(handle);
    BASALT_CHECK(name);
    if (*handle == nullptr) return;
    if (!ThreadWait(*handle, patienceMs)) {
        DebugPrint("%s did not stop within %d ms; waiting for it\n", name, patienceMs);
        ThreadWait(*handle, THREAD_WAIT_FOREVER);
    }
    ThreadClose(handle);
}

void ThreadYield() {
    sched_yield();
}

int PumpMessages() {
    MessagePumpHook hook = g_pumpHook.load();
    if (hook != nullptr) hook();
    ThreadYield();
    return 1;
}

void SetMessagePumpHook(MessagePumpHook hook) {
    g_pumpHook.store(hook);
}

int ThreadSupportStart() {
    if (g_support.mutex != nullptr) return 1;
    if (!MutexCreate(&g_support.mutex)) return 0;
    g_support.counters[0] = g_support.counters[1] = 0;
    return 1;
}

int ThreadSupportStop() {
    if (g_support.mutex != nullptr) MutexClose(&g_support.mutex);
    g_support.counters[0] = g_support.counters[1] = 0;
    return 1;
}
