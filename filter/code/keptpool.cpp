#include "code/keptpool.h"

#include <algorithm>
#include <semaphore>
#include <thread>

namespace {

// Every pool that ever kept an object; pools are never destroyed before the process ends.
std::mutex gListLock;
KeptPool* gPools = nullptr;

// Lock order: the list lock, then a pool's lock; KeptPoolGive lists a pool before it locks it.
void List(KeptPool* pool) {
    std::lock_guard<std::mutex> guard(gListLock);
    if (pool->listed.load(std::memory_order_relaxed)) return;
    pool->next = gPools;
    gPools = pool;
    pool->listed.store(true, std::memory_order_release);
}

}  // namespace

void* KeptPoolTake(KeptPool* pool, int32_t kind) {
    std::lock_guard<std::mutex> guard(pool->lock);
    for (int32_t i = pool->count - 1; i >= 0; i--) {
        if (pool->idle[i].kind != kind) continue;
        void* object = pool->idle[i].object;
        std::copy(pool->idle + i + 1, pool->idle + pool->count, pool->idle + i);
        pool->count--;
        return object;
    }
    return nullptr;
}

void KeptPoolGive(KeptPool* pool, void* object, int32_t kind) {
    if (object == nullptr) return;
    if (!pool->listed.load(std::memory_order_acquire)) List(pool);
    void* pushedOut = nullptr;
    {
        std::lock_guard<std::mutex> guard(pool->lock);
        if (pool->count == KeptPoolLimit()) {
            pushedOut = pool->idle[0].object;
            std::copy(pool->idle + 1, pool->idle + pool->count, pool->idle);
            pool->count--;
        }
        pool->idle[pool->count++] = KeptObject{object, kind};
    }
    // Freed outside the lock: returning hundreds of kilobytes may take a system call.
    if (pushedOut != nullptr) pool->destroy(pushedOut);
}

int KeptPoolsRelease() {
    std::lock_guard<std::mutex> listGuard(gListLock);
    for (KeptPool* pool = gPools; pool != nullptr; pool = pool->next) {
        std::lock_guard<std::mutex> guard(pool->lock);
        for (int32_t i = 0; i < pool->count; i++) pool->destroy(pool->idle[i].object);
        pool->count = 0;
    }
    return 1;
}

namespace {

std::counting_semaphore<KEPT_POOL_CAPACITY>& CodingTurns() {
    static std::counting_semaphore<KEPT_POOL_CAPACITY> turns(KeptPoolLimit());
    return turns;
}

}  // namespace

void CodingTurnBegin() {
    CodingTurns().acquire();
}

void CodingTurnEnd() {
    CodingTurns().release();
}

int32_t KeptPoolLimit() {
    static const int32_t limit = std::clamp<int32_t>(
        2 * static_cast<int32_t>(std::thread::hardware_concurrency()), 4, KEPT_POOL_CAPACITY);
    return limit;
}
