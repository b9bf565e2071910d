// SEND_RAW_DATA: takes over the header block of an accepted response and translates it, then
// compresses each body block at once (Streamed) or holds the body for END_OF_REQUEST (Queued,
// Chunked).
#pragma once

#include "context.h"

// SF_STATUS_REQ_NEXT_NOTIFICATION (bytes pass), SF_STATUS_REQ_HANDLED_NOTIFICATION (bytes taken
// over, cbInData 0) or SF_STATUS_REQ_ERROR (the response cannot be completed: the host closes
// the connection).
DWORD OnSendRawData(HTTP_FILTER_CONTEXT* pfc, HTTP_FILTER_RAW_DATA* raw);

// Translates a raw header block: blanks and control bytes before each line are skipped,
// "Content-Length:" lines dropped, the banner appended to "Server:" when banner is set, line ends
// made CR LF, and the block ended by CR LF CR LF at its first blank line. *out is request memory
// that grows as needed; *consumed = raw bytes up to and including the header end. Returns 0 when
// no memory is left.
int TranslateHeader(HTTP_FILTER_CONTEXT* pfc, const uint8_t* text, uint32_t length, int banner,
                    DataBuffer* out, uint32_t* consumed);

// Gives up the coding of an accepted response whose translated header block the filter holds:
// writes that block without "Content-Encoding:" and with `framing` (a header line without its
// line end, or null) added, ends the stream and lowers the counters. The body then goes out as
// the host made it. Returns 0 when the block could not be written.
int SendUnencodedHeader(RequestContext* context, HTTP_FILTER_CONTEXT* pfc, const char* framing);
