// Internal to Basalt's core: what core.cpp, sync.cpp, debuglog.cpp and
// memory.cpp share, and what the library's own tests reach into. Not part of
// the public interface; programs include basalt.h only.
#pragma once

#include <cstdarg>
#include <ctime>

#include "core.h"

// ---- core.cpp -------------------------------------------------------------

// The calling thread's system thread id (the id in per-thread file names).
long CoreThreadId();
// 1 when the calling thread is the one that called CoreInit.
int CoreIsMainThread();
// The check location recorded last on the calling thread.
void CoreCheckLocation(const char** file, int* line);

// ---- sync.cpp -------------------------------------------------------------

// Waits for the mutex (timeoutMs < 0: forever) and gives one of the
// WAIT_RESULT_* codes; a NULL handle gives WAIT_RESULT_FAILED.
int SyncMutexAcquire(MutexHandle handle, int timeoutMs);
// Releases one level of ownership; 0 if the caller does not own the mutex.
int SyncMutexRelease(MutexHandle handle);

// ---- debuglog.cpp ---------------------------------------------------------

// The current debug flags, read without the lock.
DebugFlags DebugCurrentFlags();
// Composes the fatal report of the calling thread's check location, presents
// and writes it, and ends the process with exit status 1.
[[noreturn]] void DebugFatalReport(const char* prefix, const char* format, va_list args);

// Room for a formed log, per-thread or error file name.
constexpr int DEBUG_FILE_NAME_SIZE = 320;

// Forms the name of the log file that a message written at local time now by
// the given thread goes to: the log path, with "-MMDDYY" before the
// extension under DEBUG_DAILY, then "-<threadId>" under DEBUG_PER_THREAD
// when the thread is not the main thread. Cut to size - 1 characters.
void DebugFormLogName(const char* logPath, DebugFlags flags, const struct tm* now, int mainThread,
                      long threadId, char* name, int size);
// Forms the error file name from the log path: the extension replaced by
// "err", or the last path element replaced by "error.log" when the file
// name has no extension.
void DebugFormErrorName(const char* logPath, char* name, int size);
