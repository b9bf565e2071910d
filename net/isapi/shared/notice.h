// Problems an administrator must see: a self-check that failed, a log file
// that cannot be written, a configuration that cannot be used as written.
// Each goes to the debug log, to standard error and, as an event of the
// filter's source, to the event log.
#pragma once

#include "basalt.h"

// Names the event source (the product name) and its message module. Called
// at start-up before any thread reports; until then, and when the message
// module's path does not fit, problems reach the debug log and standard
// error only.
void SetNoticeSource(const char* productName, const char* messageFile);
// Reports one problem: type is EVENT_ERROR or EVENT_WARNING, the text has no
// line end of its own. Safe from any thread. It takes no lock of the filter
// but writes files, so it is for rare events, and never called with the
// activity log's lock held (that lock is held for every response).
void ReportProblem(int type, const char* format, ...) BASALT_PRINTF(2, 3);
