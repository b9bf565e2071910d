// END_OF_REQUEST: delivery of a compressed response (the last bytes of a Streamed one, or the
// whole held body of a Queued or Chunked one) and its booking in the usage counters.
#pragma once
#include "isapi/httpfilter.h"

// SF_STATUS_REQ_FINISHED after a Streamed response (the host closes the connection),
// SF_STATUS_REQ_ERROR when the response could not be completed (the host closes the connection
// without sending anything more), SF_STATUS_REQ_NEXT_NOTIFICATION otherwise.
DWORD OnEndOfRequest(HTTP_FILTER_CONTEXT* pfc);
