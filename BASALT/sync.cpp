// Basalt mutexes and manual-reset events.
//
// A mutex may be taken again by the thread that owns it (each lock needs its
// own unlock) and only its owner can release it; the library lock relies on
// that, because a failed write inside the debug writer reports fatally while
// the writer holds the lock.
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "core.h"
#include "core_internal.h"

// depth 0 means free; above 0, owner holds the mutex and must release it depth times. guard
// protects both fields and is held only while they are read or changed, not for as long as the
// mutex is owned.
struct BasaltMutex {
    std::mutex guard;
    std::condition_variable released;
    std::thread::id owner;
    int depth = 0;
};

struct BasaltEvent {
    std::mutex guard;
    std::condition_variable changed;
    bool signalled = false;
};

// ---- mutexes --------------------------------------------------------------

int SyncMutexAcquire(MutexHandle handle, int timeoutMs) {
    if (handle == nullptr) return WAIT_RESULT_FAILED;
    std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(handle->guard);
    // Re-entry is settled before the wait: an owner waiting for depth 0 would block on itself.
    if (handle->depth > 0 && handle->owner == self) {
        // One more lock would overflow the signed depth, so it is refused and the count stays
        // intact.
        if (handle->depth == INT_MAX) return WAIT_RESULT_FAILED;
        ++handle->depth;
        return WAIT_RESULT_SIGNALLED;
    }
    // Checked again under guard at each wake-up, so a spurious wake-up, or another thread getting
    // in first, just continues the wait.
    auto free = [handle] { return handle->depth == 0; };
    if (timeoutMs < 0) {
        handle->released.wait(lock, free);
    } else if (!handle->released.wait_for(lock, std::chrono::milliseconds(timeoutMs), free)) {
        return WAIT_RESULT_TIMEOUT;
    }
    handle->owner = self;
    handle->depth = 1;
    return WAIT_RESULT_SIGNALLED;
}

int SyncMutexRelease(MutexHandle handle) {
    if (handle == nullptr) return 0;
    std::lock_guard<std::mutex> lock(handle->guard);
    if (handle->depth == 0 || handle->owner != std::this_thread::get_id()) return 0;
    // After two locks the first release takes depth from 2 to 1 and keeps the owner; the second
    // reaches 0 and wakes one waiter, enough since only one can take the mutex.
    if (--handle->depth == 0) {
        handle->owner = std::thread::id();
        handle->released.notify_one();
    }
    return 1;
}

int MutexCreate(MutexHandle* handle) {
    BASALT_CHECK(handle);
    *handle = new (std::nothrow) BasaltMutex;
    return *handle != nullptr ? 1 : 0;
}

void MutexClose(MutexHandle* handle) {
    BASALT_CHECK(handle);
    // No thread may still hold or wait for the mutex, as its state goes with it.
    delete *handle;
    *handle = nullptr;
}

int MutexLock(MutexHandle handle, int timeoutMs, const char* file, int line) {
    int result = SyncMutexAcquire(handle, timeoutMs);
    if (result == WAIT_RESULT_SIGNALLED) return 1;
    // A limited wait reports timeout and failure alike as 0. An unlimited one gets past here only
    // with a NULL handle or a full depth, and that is fatal.
    if (timeoutMs >= 0) return 0;
    SetCheckLocation(file, line);
    FatalError("Unable to lock mutex (%d 0x%.8X)\n", result, static_cast<unsigned>(result));
}

void MutexUnlock(MutexHandle handle) {
    SyncMutexRelease(handle);
}

// ---- manual-reset events --------------------------------------------------

int EventCreate(EventHandle* handle) {
    BASALT_CHECK(handle);
    *handle = new (std::nothrow) BasaltEvent;
    if (*handle == nullptr) {
        DebugPrint("Unable to create event (%d)\n", ENOMEM);
        return 0;
    }
    return 1;
}

void EventClose(EventHandle* handle) {
    BASALT_CHECK(handle);
    delete *handle;
    *handle = nullptr;
}

void EventSet(EventHandle handle, int state) {
    if (handle == nullptr) return;
    std::lock_guard<std::mutex> lock(handle->guard);
    // Only exactly 1 signals; 0, 2 or -1 all reset the event.
    handle->signalled = state == 1;
    // Waiting does not use up the signal, so every waiter is woken.
    if (handle->signalled) handle->changed.notify_all();
}

namespace {

int WaitForEvent(EventHandle handle, int timeoutMs) {
    if (handle == nullptr) return WAIT_RESULT_FAILED;
    std::unique_lock<std::mutex> lock(handle->guard);
    auto set = [handle] { return handle->signalled; };
    if (timeoutMs < 0) {
        handle->changed.wait(lock, set);
    } else if (!handle->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), set)) {
        return WAIT_RESULT_TIMEOUT;
    }
    return WAIT_RESULT_SIGNALLED;
}

}  // namespace

int EventWait(EventHandle handle, int* signalled, int timeoutMs, const char* file, int line) {
    BASALT_CHECK(signalled);
    *signalled = 0;
    int result = WaitForEvent(handle, timeoutMs);
    if (result == WAIT_RESULT_SIGNALLED) {
        *signalled = 1;
        return 1;
    }
    // A timeout counts as a successful call with *signalled 0; a NULL handle gives 0 here, but is
    // fatal when timeoutMs is negative.
    if (timeoutMs >= 0) return result == WAIT_RESULT_TIMEOUT ? 1 : 0;
    SetCheckLocation(file, line);
    FatalError("Unable to get signal (%d 0x%.8X)\n", result, static_cast<unsigned>(result));
}
