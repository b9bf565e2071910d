// SEND_RAW_DATA: takes over the header block of an accepted response and translates it, then
// compresses each body block at once (Streamed) or holds the body for END_OF_REQUEST (Queued,
// Chunked).
#pragma once

#include "base/request.h"
#include "isapi/httpfilter.h"

// SF_STATUS_REQ_NEXT_NOTIFICATION (bytes pass), SF_STATUS_REQ_HANDLED_NOTIFICATION (bytes taken
// over, cbInData 0) or SF_STATUS_REQ_ERROR (the response cannot be completed: the host closes
// the connection).
DWORD OnSendRawData(HTTP_FILTER_CONTEXT* pfc, HTTP_FILTER_RAW_DATA* raw);

// The most one response may hold to compress it whole when MaxFileSize sets no bound. A Queued
// response that announces more is not compressed; a chunked one that grows past the bound is
// sent as the host made it (see HoldBody in rawdata.cpp).
constexpr uint32_t HOLD_CEILING = 64u << 20;
// The bound of one held response: MaxFileSize when set, else HOLD_CEILING.
uint32_t HoldLimit();
// A held response that has not ended this long after its first body byte, measured when its next
// block comes, goes out as it comes.
constexpr double HOLD_SECONDS = 2.0;
// The clock of that limit: TimerSeconds (tests set another).
extern double (*HoldClock)();
