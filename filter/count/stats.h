// Dynamic statistics: a page may carry markers of the form
//   <!-- DYNAMICSTATS:<name><unit> -->
// (both fixed texts in any case), which are replaced by the filter's current
// counters before the page is compressed. Names: TotalHits, GZipHits,
// DeflateHits, CurrentConnections, MaximumConnections, MimeType and Version
// (written as they are); Declined, the responses declined for any reason, and Declined followed by
// a reason's name (DeclineMarkerName of decide/decision.h: DeclinedNoSupport, DeclinedRules...),
// those declined for it (written as they are); CurrentMemory, MaximumMemory, {Total,GZip,Deflate}
// {Time,In,Out,Compressed,Average} (written in a unit). Units: "Bytes ",
// "K ", "Megs ", "Percentage ", "MS ", "Seconds " (the blank is the one of
// " -->").
#pragma once

#include "base/request.h"
#include "count/counters.h"
#include "isapi/httpfilter.h"

// Rewrites every statistics marker of the body in place: the marker is
// blanked and the value written at its start, cut to the marker's length, so
// the body's length never changes. A marker with no " -->" after it stays as
// it is. Reads the encoder counters, the connection counters and the
// request's contentType without a lock; pfc only names the request. Returns 1.
int FillStatisticsMarkers(const RequestContext* context, const HTTP_FILTER_CONTEXT* pfc,
                          DataBuffer* body);
