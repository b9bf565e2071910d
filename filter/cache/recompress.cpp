// The background recompression of hot cache entries: a bounded queue and one idle-priority thread.
#include "cache/recompress.h"

#include <pthread.h>
#include <sched.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "basalt.h"
#include "code/encoder.h"
#include "log.h"

namespace {

// One hot body waiting for, or in, the worker.
struct Job {
    ResponseCacheKey key;
    std::string contentType;  // the key's text, owned here
    std::string url;
    std::vector<uint8_t> body;
    uint64_t reserved;  // against the cache's limit
};

struct Recompressor {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Job*> queue;
    bool stopping = false;
    bool busy = false;  // a job is being coded
    ResponseCache* cache = nullptr;
    ThreadHandle thread = nullptr;
};

Recompressor* gWorker = nullptr;

// What one job may take besides its copy of the body: the coded output (never longer than the
// first coding, which the body replaces only when shorter, but the coder may need a little more
// on the way) and the coder's own state at its best level, which grows with the window, and the
// window with the body up to the coding's cap.
uint64_t JobReservation(uint32_t length) {
    uint64_t window = 1u << 16;
    while (window < length && window < (uint64_t{1} << 24)) window <<= 1;
    return uint64_t{length} * 2 + 12 * window + (1u << 20);
}

// The coder's output buffers: plain heap blocks, freed with the job.
struct Arena {
    std::vector<void*> blocks;
    ~Arena() {
        for (void* block : blocks) std::free(block);
    }
    static uint8_t* Alloc(void* owner, uint64_t size) {
        auto* arena = static_cast<Arena*>(owner);
        void* block = std::malloc(size > 0 ? size : 1);
        if (block != nullptr) arena->blocks.push_back(block);
        return static_cast<uint8_t*>(block);
    }
};

void Finish(Recompressor* worker, Job* job) {
    ResponseCacheUnreserve(worker->cache, job->reserved);
    delete job;
}

void Recode(Recompressor* worker, Job* job) {
    const int32_t coding = job->key.coding;
    Arena arena;
    DataBuffer coded = {};
    const double start = TimerSeconds();
    if (!CodeWholeBody(coding, BestCodingLevel(coding), job->body.data(),
                       static_cast<uint32_t>(job->body.size()), CodecMemory{Arena::Alloc, &arena},
                       &coded)) {
        DebugPrint("Recompression failed [%s] %s\n", EncoderTable[coding].name, job->url.c_str());
        return;
    }
    const double seconds = TimerSeconds() - start;
    uint32_t saved = 0;
    if (!ResponseCacheReplace(worker->cache, &job->key, coded.data, coded.length, &saved)) {
        DebugPrint("Recompressed, not replaced [%s] %s (%u bytes)\n", EncoderTable[coding].name,
                   job->url.c_str(), coded.length);
        return;
    }
    WriteActivityLog("Recompressed %s [%s] %u -> %u bytes, %u fewer per hit, %.0f ms",
                     job->url.c_str(), EncoderTable[coding].name,
                     static_cast<unsigned>(job->body.size()), coded.length, saved, seconds * 1000);
}

void WorkerThread(void* argument) {
    auto* worker = static_cast<Recompressor*>(argument);
    // Only time no request wants: the worker runs when a processor would otherwise idle.
    sched_param parameter = {};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &parameter);
    std::unique_lock<std::mutex> guard(worker->lock);
    for (;;) {
        worker->changed.wait(guard, [&] { return worker->stopping || !worker->queue.empty(); });
        if (worker->stopping) break;
        Job* job = worker->queue.front();
        worker->queue.pop_front();
        worker->busy = true;
        guard.unlock();
        Recode(worker, job);
        Finish(worker, job);
        guard.lock();
        worker->busy = false;
        worker->changed.notify_all();
    }
    for (Job* job : worker->queue) Finish(worker, job);
    worker->queue.clear();
    guard.unlock();
    ThreadExit();
}

}  // namespace

int StartRecompressor(ResponseCache* cache) {
    BASALT_CHECK(cache);
    SetCheckLocation(__FILE__, __LINE__);
    AssertCheck(gWorker == nullptr, "Recompressor started twice\n");
    auto* worker = new (std::nothrow) Recompressor;
    if (worker == nullptr) return 0;
    worker->cache = cache;
    if (!ThreadCreate(&worker->thread, worker, WorkerThread)) {
        delete worker;
        return 0;
    }
    gWorker = worker;
    return 1;
}

void StopRecompressor() {
    Recompressor* worker = gWorker;
    if (worker == nullptr) return;
    {
        std::lock_guard<std::mutex> guard(worker->lock);
        worker->stopping = true;
    }
    worker->changed.notify_all();
    ThreadJoin(&worker->thread, 5000, "recompressor");
    gWorker = nullptr;
    delete worker;
}

int QueueRecompression(const ResponseCacheKey* key, const uint8_t* body, uint32_t length,
                       const char* url) {
    BASALT_CHECK(key);
    BASALT_CHECK(url);
    if (length > 0) BASALT_CHECK(body);
    Recompressor* worker = gWorker;
    if (worker == nullptr || BestCodingLevel(key->coding) <= 0) return 0;
    {
        std::lock_guard<std::mutex> guard(worker->lock);
        if (worker->stopping || worker->queue.size() >= RECOMPRESS_QUEUE_LENGTH) return 0;
    }
    const uint64_t reserved = JobReservation(length);
    if (!ResponseCacheReserve(worker->cache, reserved)) return 0;
    auto* job = new (std::nothrow) Job;
    if (job == nullptr) {
        ResponseCacheUnreserve(worker->cache, reserved);
        return 0;
    }
    job->reserved = reserved;
    job->contentType = key->contentType;
    job->url = url;
    job->body.assign(body, body + length);
    job->key = *key;
    job->key.contentType = job->contentType.c_str();
    {
        std::lock_guard<std::mutex> guard(worker->lock);
        if (!worker->stopping && worker->queue.size() < RECOMPRESS_QUEUE_LENGTH) {
            worker->queue.push_back(job);
            job = nullptr;
        }
    }
    if (job != nullptr) {
        Finish(worker, job);
        return 0;
    }
    worker->changed.notify_one();
    return 1;
}

int RecompressorIdle(int limitMs) {
    Recompressor* worker = gWorker;
    if (worker == nullptr) return 1;
    std::unique_lock<std::mutex> guard(worker->lock);
    return worker->changed.wait_for(guard, std::chrono::milliseconds(limitMs),
                                    [&] { return worker->queue.empty() && !worker->busy; });
}
