// PREPROC_HEADERS: every request gets its RequestContext here, and the first decision: which
// coding the client accepts and whether the request may be compressed at all.
#pragma once

#include "base/request.h"
#include "isapi/httpfilter.h"

// Sets every field to zero and then the per-request copies of the current settings.
void InitRequestContext(RequestContext* context);

// Always returns SF_STATUS_REQ_NEXT_NOTIFICATION; the request itself is never changed.
DWORD OnPreprocHeaders(HTTP_FILTER_CONTEXT* pfc, HTTP_FILTER_PREPROC_HEADERS* headers);
