// The connection counters: responses being compressed now and the deflate memory they hold.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/request.h"

// The deflate memory estimate of one response, in bytes.
inline int32_t DeflateMemoryEstimate(int32_t windowBits, int32_t memLevel) {
    return (1 << (windowBits + 2)) + (1 << (memLevel + 9));
}

// Responses being compressed now and the deflate memory they hold, with the highest values
// seen. Raised when a response is accepted, lowered exactly once when it ends, however it ends.
extern std::atomic<int32_t> CurrentConnections;
extern std::atomic<int32_t> MaximumConnections;
extern std::atomic<int32_t> CurrentMemory;
extern std::atomic<int32_t> MaximumMemory;

// Raises the connection counters by this response's share and lifts the maxima; remembers the
// share. Lowers them by the share raised; does nothing when none is held.
void RaiseConnectionCounters(RequestContext* context);
void LowerConnectionCounters(RequestContext* context);
