// Coder state kept between responses for whichever thread codes next.
//
// A coder's state (a deflate arena, a libdeflate compressor, a zstd context) costs more to make
// than a small page costs to code: hundreds of kilobytes to fault in. So it is kept. Keeping
// one per host thread adds up where a host runs many threads of which few code at any moment
// (Apache's event MPM runs 64), so the objects are kept for all threads together: a call takes
// an idle one of its kind (or makes one when none is idle) and gives it back when done. A pool
// keeps at most KeptPoolLimit() idle objects; one given back to a full pool pushes out the
// one idle the longest. Objects in use are bounded by the responses being coded at that moment.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

constexpr int32_t KEPT_POOL_CAPACITY = 16;

struct KeptObject {
    void* object;
    int32_t kind;  // objects of one kind are interchangeable (a compressor's level)
};

// A pool lives as long as the process: define it constinit, with the function that destroys
// its objects.
struct KeptPool {
    explicit constexpr KeptPool(void (*destroyObject)(void*)) : destroy(destroyObject) {}
    void (*destroy)(void* object);
    std::mutex lock;
    int32_t count = 0;  // idle objects, oldest first
    KeptObject idle[KEPT_POOL_CAPACITY] = {};
    std::atomic<bool> listed = false;  // on the list that KeptPoolsRelease walks
    KeptPool* next = nullptr;
};

// The most recently given back idle object of kind, now the caller's; null when none is idle.
void* KeptPoolTake(KeptPool* pool, int32_t kind);

// Keeps object for the next KeptPoolTake of its kind; when the pool is full the object idle
// the longest is destroyed. A null object is ignored.
void KeptPoolGive(KeptPool* pool, void* object, int32_t kind);

// Destroys the idle objects of every pool; objects in use are given back later as usual. For
// filter termination. Returns 1.
int KeptPoolsRelease();

// How many idle objects a pool keeps: twice the processors (a host codes on at most that many
// threads at once, a few more being preempted in a call), at least 4, at most the capacity.
int32_t KeptPoolLimit();
