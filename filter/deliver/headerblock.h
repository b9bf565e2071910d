// The response's header block as the filter sends it: the host's raw block translated into the
// one a coded response carries.
#pragma once

#include <cstdint>

#include "base/buffer.h"
#include "isapi/httpfilter.h"

// Translates a raw header block: blanks and control bytes before each line are skipped, a line
// ends only at a line end (CR LF, or the LF or LF CR of hosts that write those) and any other
// control byte inside it but a tab becomes a space, "Content-Length:" lines are dropped, the
// banner appended to "Server:" when banner is set, line ends made CR LF, and the block ended by
// CR LF CR LF at its first blank line. *out is request memory
// that grows as needed; *consumed = raw bytes up to and including the header end. Returns 0 when
// no memory is left.
int TranslateHeader(HTTP_FILTER_CONTEXT* pfc, const uint8_t* text, uint32_t length, int banner,
                    DataBuffer* out, uint32_t* consumed);
