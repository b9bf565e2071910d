// Coder state kept between responses for whichever thread codes next.
//
// A coder's state (a deflate arena, a libdeflate compressor, a zstd context) costs more to make
// than a small page costs to code: hundreds of kilobytes to fault in. So it is kept. Keeping
// one per host thread adds up where a host runs many threads of which few code at any moment
// (Apache's event MPM runs 64), so the objects are kept for all threads together: a call takes
// an idle one of its kind (or makes one when none is idle) and gives it back when done. A pool
// keeps at most KeptPoolLimit() idle objects; one given back to a full pool pushes out the
// one idle the longest. Objects in use are bounded by the responses being coded at that moment,
// and those by CodingTurnBegin.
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

// Codings of a held body in one call (a response's, not the recompressor's) run at most
// KeptPoolLimit() at once, so that the coder state in use is bounded as the idle state is: a host
// with more threads than processors (Apache's 64) would otherwise hold one per thread preempted
// in the middle of a call. A thread past the limit waits its turn, on processors that are busy
// anyway. Streams never wait: one lives across the network's pauses. Every begin has its end.
void CodingTurnBegin();
void CodingTurnEnd();

// How many idle objects a pool keeps: twice the processors (a host codes on at most that many
// threads at once, a few more being preempted in a call), at least 4, at most the capacity.
int32_t KeptPoolLimit();
