// Declined responses: the debug line every decline gets, the activity-log line when LogDeclined
// asks for it, and a count per reason for the statistics markers.
#pragma once

#include <cstdint>

#include "base/request.h"
#include "isapi/httpfilter.h"

// Reports that the request's response goes out uncompressed for `reason` (a DeclineReason other
// than DECLINE_NONE). Once per response: the caller reports where it lets the response go.
void ReportDecline(const RequestContext* context, const HTTP_FILTER_CONTEXT* pfc, int32_t reason);

// Responses declined for reason since the filter started (0 outside the list).
int64_t DeclineCount(int32_t reason);
// Responses declined for any reason since the filter started.
int64_t DeclineTotal();
// Sets every count to 0 (at filter start).
void ResetDeclineCounts();
