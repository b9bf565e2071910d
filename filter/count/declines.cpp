// The counts of declined responses and their log lines.
#include "count/declines.h"

#include <atomic>

#include "base/host.h"
#include "decide/decision.h"
#include "log.h"
#include "settings/settings.h"

namespace {

// One slot per DeclineReason, indexed by its value. ReportDecline adds to them from request
// handling; relaxed order suffices because no other data depends on a count.
std::atomic<int64_t> gDeclines[DECLINE_COUNT];

}  // namespace

void ReportDecline(const RequestContext* context, const HTTP_FILTER_CONTEXT* pfc, int32_t reason) {
    // DECLINE_NONE means compressed, so its slot stays 0 and DeclineTotal can sum the whole array.
    if (reason <= DECLINE_NONE || reason >= DECLINE_COUNT) return;
    gDeclines[reason].fetch_add(1, std::memory_order_relaxed);
    const char* text = DeclineReasonText(reason);
    REQUEST_DEBUG("%.8X: Declined [%s] %s\n", RequestId(pfc), text, context->url);
    if (Settings.LogDeclined.load(std::memory_order_relaxed)) {
        WriteActivityLog("Declined [%s] %s", text, context->url);
    }
}

int64_t DeclineCount(int32_t reason) {
    if (reason < 0 || reason >= DECLINE_COUNT) return 0;
    return gDeclines[reason].load(std::memory_order_relaxed);
}

int64_t DeclineTotal() {
    int64_t total = 0;
    // Slots are read one by one, so a decline reported meanwhile may be missed.
    for (const std::atomic<int64_t>& count : gDeclines)
        total += count.load(std::memory_order_relaxed);
    return total;
}

void ResetDeclineCounts() {
    // Not atomic as a whole: a concurrent decline may survive or be wiped.
    for (std::atomic<int64_t>& count : gDeclines) count.store(0, std::memory_order_relaxed);
}
