// Basalt threads: start a worker thread, end it, and wait for it within a
// time limit.
#pragma once

typedef struct BasaltThread* ThreadHandle;
typedef void (*ThreadFunction)(void* argument);

// limitMs value that waits without end.
constexpr int THREAD_WAIT_FOREVER = 0x0FFFFFFF;

// 1 and *handle set when the thread runs function(argument); else 0, NULL.
int ThreadCreate(ThreadHandle* handle, void* argument, ThreadFunction function);
// Ends the calling thread; the last statement of a thread function.
[[noreturn]] void ThreadExit();
// Releases the handle (the thread itself is not stopped) and clears it.
void ThreadClose(ThreadHandle* handle);
// 1 if the thread has ended (or handle is NULL, or limitMs <= 0); 0 if it
// did not end within limitMs or the wait failed. Waits in 100 ms slices and
// pumps the calling thread's pending events between them.
int ThreadWait(ThreadHandle handle, int limitMs);
// For a stop that frees what the thread uses: waits patienceMs for the
// thread to end, then, after a debug line that names it, as long as it takes,
// so nothing is ever freed under it; then closes the handle.
void ThreadJoin(ThreadHandle* handle, int patienceMs, const char* name);
void ThreadYield();
// Dispatches the calling thread's pending events through the installed hook
// (a windowed program installs one), then yields. Returns 1.
int PumpMessages();
// A windowed program installs the hook that dispatches its pending events;
// the hook leaves close and quit requests queued. NULL removes it.
typedef void (*MessagePumpHook)();
void SetMessagePumpHook(MessagePumpHook hook);
int ThreadSupportStart();
int ThreadSupportStop();
