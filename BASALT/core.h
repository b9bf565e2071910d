// Basalt core: start-up, diagnostics, the debug log, the library lock,
// mutex and event wrappers and the clock.
//
// Conventions of the whole library: operations return 1 for success and 0 for
// a failure the caller may handle; values come back through out-parameters.
// Programming errors (NULL pointers, broken invariants, exhausted resources)
// are never returned: they are reported once, with the source location of the
// failed check, and end the process with exit status 1.
#pragma once

#include <cstdint>

typedef uint32_t DebugFlags;

constexpr DebugFlags DEBUG_CONSOLE = 0x001;     // every message also goes to standard error
constexpr DebugFlags DEBUG_LOGFILE = 0x002;     // append every message to the debug log file
constexpr DebugFlags DEBUG_VERBOSE = 0x004;     // the library writes its own reports
constexpr DebugFlags DEBUG_APPEND = 0x008;      // keep an existing log file when output is set up
constexpr DebugFlags DEBUG_NO_MSGBOX = 0x010;   // fatal reports are not presented in a box
constexpr DebugFlags DEBUG_TIMESTAMP = 0x020;   // each log file line starts with a time stamp
constexpr DebugFlags DEBUG_DAILY = 0x040;       // the log file name carries the date
constexpr DebugFlags DEBUG_ERRORLOG = 0x080;    // fatal reports go to a separate error file
constexpr DebugFlags DEBUG_PER_THREAD = 0x100;  // other threads write to files of their own

// Size of the shared message buffer; longer messages are cut to fit.
constexpr int DEBUG_MESSAGE_SIZE = 4096;
// Longest message text that fits with the fatal report's decoration.
constexpr int DEBUG_MESSAGE_LIMIT = 4086;
// Room for a path or name: at most 259 characters and the terminator.
constexpr int BASALT_PATH_SIZE = 260;

#define BASALT_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

// ---- start and stop -------------------------------------------------------

// Starts the library: records the calling thread as the main thread, creates
// the library lock and sets up debug output. logName is an absolute path, or
// a name taken beside the program's executable ("debug.log" when it has fewer
// than 2 characters). A second call while started is fatal.
int CoreInit(const char* logName, DebugFlags flags);
// Stops the library: single-threaded from here on, the lock is gone. Debug
// output still works afterwards.
int CoreShutdown();
// Maps the switches "-debug", "-unique", "-window", "-timestamp" and
// "-append" (found anywhere in the text, case-sensitive) to debug flags.
DebugFlags ParseDebugSwitches(const char* commandLine);
// The library's version text, "0.43".
const char* CoreVersion();

// ---- debug output ---------------------------------------------------------

// Sets the flags and the log path. May be called at any time. 1, or 0 for a
// path longer than 259 characters: a cut path would name another file, so
// it is refused with a line on standard error and the output stays as it was.
int DebugSetOutput(const char* logPath, DebugFlags flags);
// Copies the current log path into buffer (cut to size - 1) and the flags.
int DebugGetOutput(char* buffer, int size, DebugFlags* flags);
// One printf-style message; it carries its own line end. Costs one test and
// takes no lock when no console and no log file would receive it.
int DebugPrint(const char* format, ...) BASALT_PRINTF(1, 2);
// A marker line of exactly 79 characters: "====[title]====..." or all '='.
int DebugSection(const char* title);
// 1 when a debug line would reach a console or a log file. Callers use it to
// skip building the arguments of a line nobody receives.
int DebugActive();

// Presents a fatal report's text to the user and returns when the user has
// seen it (a message box in the windowed programs). The default presenter
// writes the caption and text to standard error. Never called when the flags
// hold DEBUG_NO_MSGBOX. Passing NULL restores the default.
typedef void (*FatalPresenter)(const char* caption, const char* text);
void SetFatalPresenter(FatalPresenter presenter);

// ---- checks and fatal errors ----------------------------------------------

// Records the location of the check that follows. The location is kept per
// thread, so concurrent checks cannot mix their locations.
void SetCheckLocation(const char* file, int line);
// Fatal "ASSERT:" report "Pointer is NULL...\n" when p is NULL.
void CheckPointer(const void* p);
// Fatal "ASSERT:" report with the formatted message when condition is 0.
void AssertCheck(int condition, const char* format, ...) BASALT_PRINTF(2, 3);
// Fatal "ABORT: " report with the formatted message. Never returns.
[[noreturn]] void FatalError(const char* format, ...) BASALT_PRINTF(1, 2);

// The usual pair of calls: record where, then check.
#define BASALT_CHECK(p)                       \
    do {                                      \
        SetCheckLocation(__FILE__, __LINE__); \
        CheckPointer(p);                      \
    } while (0)

// ---- library lock ---------------------------------------------------------

int LibraryLock();
void LibraryUnlock();
void SetSingleThreaded(int on);

// ---- mutexes and manual-reset events --------------------------------------

// Opaque handles; NULL means none.
typedef struct BasaltMutex* MutexHandle;
typedef struct BasaltEvent* EventHandle;

// Wait results used in the fatal reports of the endless waits.
constexpr int WAIT_RESULT_SIGNALLED = 0;
constexpr int WAIT_RESULT_TIMEOUT = 258;
constexpr int WAIT_RESULT_FAILED = -1;

int MutexCreate(MutexHandle* handle);
void MutexClose(MutexHandle* handle);
// timeoutMs < 0 waits forever; then any failure is fatal at file and line.
int MutexLock(MutexHandle handle, int timeoutMs, const char* file, int line);
void MutexUnlock(MutexHandle handle);

int EventCreate(EventHandle* handle);
void EventClose(EventHandle* handle);
// state 1 signals the event, any other value resets it.
void EventSet(EventHandle handle, int state);
// Sets *signalled to 0 and waits (timeoutMs < 0: forever). Signalled: 1 and
// *signalled 1. Finite time-out: 1 with *signalled 0. A failed finite wait
// gives 0; any non-signalled outcome of an endless wait is fatal.
int EventWait(EventHandle handle, int* signalled, int timeoutMs, const char* file, int line);

// ---- clock ----------------------------------------------------------------

// Seconds from a monotonic clock, for durations.
double TimerSeconds();
