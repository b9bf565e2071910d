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

// Translates a raw header block: blanks and control bytes before each line are skipped, a line
// ends only at a line end (CR LF, or the LF or LF CR of hosts that write those) and any other
// control byte inside it but a tab becomes a space, "Content-Length:" lines are dropped, the
// banner appended to "Server:" when banner is set, line ends made CR LF, and the block ended by
// CR LF CR LF at its first blank line. *out is request memory
// that grows as needed; *consumed = raw bytes up to and including the header end. Returns 0 when
// no memory is left.
int TranslateHeader(HTTP_FILTER_CONTEXT* pfc, const uint8_t* text, uint32_t length, int banner,
                    DataBuffer* out, uint32_t* consumed);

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
