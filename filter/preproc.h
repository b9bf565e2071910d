// PREPROC_HEADERS: every request gets its RequestContext here, and the first decision: which
// coding the client accepts and whether the request may be compressed at all.
#pragma once

#include "base/request.h"
#include "isapi/httpfilter.h"

// Sets every field to zero and then the per-request copies of the current settings.
void InitRequestContext(RequestContext* context);

// Always returns SF_STATUS_REQ_NEXT_NOTIFICATION; the request itself is never changed.
DWORD OnPreprocHeaders(HTTP_FILTER_CONTEXT* pfc, HTTP_FILTER_PREPROC_HEADERS* headers);

// Reads an Accept-Encoding value as a list of codings with optional weights (RFC 9110, section
// 12.5.3) and returns the index of the coding to use: gzip when acceptable, else deflate when
// acceptable, else the index of "none". A coding is acceptable when it is listed by name (gzip
// also as "x-gzip") and never with the weight 0; "*" makes no coding acceptable, since sending
// the response unencoded is always allowed.
int ChooseEncoding(const char* acceptEncoding);
