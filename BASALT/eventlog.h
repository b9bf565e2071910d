// Basalt event log source: reports entries to the machine's Application
// event log (platform/eventlog.h) under the program's own source name. Before
// the first entry the source is registered in the registry with the path of
// the message module that holds the message texts.
//
// Life of a source: EventLogCreate, EventLogSetSource and
// EventLogSetMessageFile, EventLogOpen (registers), any number of
// EventLogReport, EventLogClose (deregisters), EventLogDestroy. An EventLog
// belongs to one thread.
#pragma once

#include <cstdint>

#include "core.h"

// Event types given to EventLogReport.
constexpr int EVENT_ERROR = 1;
constexpr int EVENT_WARNING = 2;
constexpr int EVENT_INFORMATION = 3;

// Every entry carries this identifier (customer bit set, message number 1),
// category 0 and one insertion string, the formatted text.
constexpr uint32_t EVENT_MESSAGE_ID = 0x20000001;
// The source name: at most 79 characters (longer names are cut).
constexpr int EVENT_SOURCE_SIZE = 80;
// The message module's path: at most 319 characters; a longer path is refused.
constexpr int EVENT_MESSAGE_FILE_SIZE = 320;
// The text of one entry: at most 1023 characters (longer texts are cut).
constexpr int EVENT_TEXT_SIZE = 1024;

typedef struct EventLog EventLog;

// A new, closed EventLog with empty source and message file. Returns 1.
int EventLogCreate(EventLog** log);
// Stores the source name, cut to 79 characters. Returns 1.
int EventLogSetSource(EventLog* log, const char* name);
// Stores the path of the message module. 1, or 0 (and an empty path) when the
// path does not fit.
int EventLogSetMessageFile(EventLog* log, const char* path);
// 1 if the source is ready: requires a source name and a message file,
// registers the source (EventLogRegisterSource) and opens it. Else 0.
int EventLogOpen(EventLog* log);
// 1 if the entry was written; 0 when the log is not open, the type is not
// EVENT_ERROR, EVENT_WARNING or EVENT_INFORMATION, or writing failed.
int EventLogReport(EventLog* log, int type, const char* format, ...) BASALT_PRINTF(3, 4);
// Deregisters the source if it is open.
void EventLogClose(EventLog* log);
// Closes the source if open, frees the EventLog and sets *log to NULL.
void EventLogDestroy(EventLog** log);
// Enters the source into the registry (HKEY_LOCAL_MACHINE, key
// "SYSTEM\CurrentControlSet\Services\Eventlog\Application\<source>\") with
// "EventMessageFile" = the message file and "TypesSupported" = 31. 1 only if
// both values were written.
int EventLogRegisterSource(EventLog* log);
