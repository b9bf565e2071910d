// The connection counters.
#include "count/counters.h"

// Keeps process-wide totals of counted responses and their estimated deflate memory, with peaks;
// each context stores the share it added.
std::atomic<int32_t> CurrentConnections{0};
std::atomic<int32_t> MaximumConnections{0};
std::atomic<int32_t> CurrentMemory{0};
std::atomic<int32_t> MaximumMemory{0};

namespace {

// Lifts maximum to value unless it already holds as much.
void LiftMaximum(std::atomic<int32_t>& maximum, int32_t value) {
    int32_t seen = maximum.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends once another thread has stored an equal or
    // higher peak.
    while (seen < value && !maximum.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

}  // namespace

void RaiseConnectionCounters(RequestContext* context) {
    if (context->share.counted) return;
    context->share.counted = 1;
    // Stored so lowering subtracts this same amount even if the controls change; 15 and 8 give
    // 131072 + 131072 = 262144.
    context->share.memory =
        DeflateMemoryEstimate(context->controls.windowBits, context->controls.memLevel);
    // fetch_add returns the old value, hence the + 1.
    LiftMaximum(MaximumConnections, CurrentConnections.fetch_add(1) + 1);
    LiftMaximum(MaximumMemory,
                CurrentMemory.fetch_add(context->share.memory) + context->share.memory);
}

void LowerConnectionCounters(RequestContext* context) {
    if (!context->share.counted) return;
    // Makes a repeated call return early.
    context->share.counted = 0;
    CurrentConnections.fetch_sub(1);
    CurrentMemory.fetch_sub(context->share.memory);
}
