// The activity log: the administrator's record of what the filter did, one
// text file per day in a log directory, one time-stamped line per event.
//
// File name: "%s%.2d-%.2d-%.2d.txt" with the directory, the month, the day
// and the year minus 2000 of local time ("12-14-04.txt"). Line: the stamp
// "%.2d/%.2d/%.4d %.2d:%.2d:%.2d " (month, day, year, hour, minute, second of
// local time), the text and a line feed; a line, stamp included, holds at
// most ACTIVITY_LINE_LIMIT bytes (a longer text is cut).
//
// A file that cannot be written loses its lines. The failure is reported
// once (ReportProblem: event log and standard error), and the file is not
// tried again for a minute, or until the next day's file is due; so a log
// file that exists but may not be written costs a response nothing.
//
// One process-wide instance. Every operation is safe from any thread; the
// log's lock is taken last of all the filter's locks and nothing else is
// locked while it is held. Lines of one file appear in the order in which
// their writers took the lock.
#pragma once

#include <ctime>

#include "core.h"

// Bytes buffered before the lines are written out.
constexpr int ACTIVITY_BUFFER_SIZE = 40960;
// Longest line, stamp and line feed included.
constexpr int ACTIVITY_LINE_LIMIT = 4096;
// Room for the directory: at most 299 characters.
constexpr int ACTIVITY_DIRECTORY_SIZE = 300;

// Creates the instance: disabled, no directory, nothing buffered. Does
// nothing when it exists.
void CreateActivityLog();
// Flushes, then frees the instance.
void DestroyActivityLog();

// 1 writes lines to files; any other value drops them.
void SetActivityLogEnabled(int flag);
// 1 writes every line to its file at once.
void SetActivityLogWriteThrough(int flag);
// Sets the directory (ending in '/'; cut to 299 characters). When it differs
// from the current one, the buffered lines are written to the old file first.
void SetActivityLogDirectory(const char* directory);
// Sets directory and enabled flag together, as one step under the lock: the
// buffered lines go to the old file, and no line written meanwhile is dropped
// or sent elsewhere because only one of the two had changed yet.
void SetActivityLogTarget(int enabled, const char* directory);
// Writes the buffered lines out.
void FlushActivityLog();
// Formats and stores one line. Does nothing before CreateActivityLog.
void WriteActivityLog(const char* format, ...) BASALT_PRINTF(1, 2);

// The clock that stamps lines and names files; NULL restores time(NULL).
typedef time_t (*ActivityLogClock)();
void SetActivityLogClock(ActivityLogClock clock);
