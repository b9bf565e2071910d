// Basalt core: start and stop, the library lock, checks and fatal errors,
// the debug switches and the clock.
//
// Checks are on every library call of every thread, so they must not
// serialise the threads: the check location lives in a thread-local record
// and the library lock is taken only once a check has failed (on the fatal
// path, inside DebugFatalReport).
#include <fcntl.h>
#include <unistd.h>

#include <climits>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <ctime>

#include "core.h"
#include "core_internal.h"

namespace {

constexpr const char* kVersion = "0.43";
constexpr const char* kDefaultLogName = "debug.log";

std::atomic<long> gMainThread{0};
std::atomic<MutexHandle> gLibraryLock{nullptr};
std::atomic<int> gSingleThreaded{0};

struct CheckLocation {
    const char* file = "Unknown";
    int line = 0;
};
thread_local CheckLocation tCheck;

[[noreturn]] void Fatal(const char* prefix, const char* format, ...) BASALT_PRINTF(2, 3);

void Fatal(const char* prefix, const char* format, ...) {
    va_list args;
    va_start(args, format);
    DebugFatalReport(prefix, format, args);
}

// The process has a command line when /proc/self/cmdline can be read (it may
// be empty).
bool HasCommandLine() {
    int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char c;
    ssize_t n = read(fd, &c, 1);
    close(fd);
    return n >= 0;
}

// dst = first + second, cut to size - 1 characters.
void JoinCut(char* dst, size_t size, const char* first, const char* second) {
    size_t a = std::min(strlen(first), size - 1);
    size_t b = std::min(strlen(second), size - 1 - a);
    memcpy(dst, first, a);
    memcpy(dst + a, second, b);
    dst[a + b] = '\0';
}

// The directory of the program's executable, up to and including the last
// '/'; empty (the working directory) when the link cannot be read.
void ProgramDirectory(char* dir, size_t size) {
    dir[0] = '\0';
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return;
    exe[n] = '\0';
    char* slash = strrchr(exe, '/');
    if (slash == nullptr) return;
    slash[1] = '\0';
    JoinCut(dir, size, exe, "");
}

// An absolute name is used as given; any other is taken beside the program.
void BuildLogPath(const char* logName, char* path, size_t size) {
    if (logName != nullptr && logName[0] == '/') {
        JoinCut(path, size, logName, "");
        return;
    }
    char dir[PATH_MAX];
    ProgramDirectory(dir, sizeof dir);
    bool named = logName != nullptr && strlen(logName) >= 2;
    JoinCut(path, size, dir, named ? logName : kDefaultLogName);
}

}  // namespace

// ---- start and stop -------------------------------------------------------

int CoreInit(const char* logName, DebugFlags flags) {
    gMainThread.store(CoreThreadId());
    if (gLibraryLock.load() != nullptr) {
        SetCheckLocation(__FILE__, __LINE__);
        FatalError("Basalt already initialized\n");
    }
    MutexHandle lock = nullptr;
    if (!MutexCreate(&lock)) return 0;
    gSingleThreaded.store(0);
    gLibraryLock.store(lock);
    if (!HasCommandLine()) {
        SetCheckLocation(__FILE__, __LINE__);
        FatalError("Unable to retrieve commandline!\n");
    }
    // Formed whole, so that DebugSetOutput can refuse a path too long to keep.
    char path[PATH_MAX];
    BuildLogPath(logName, path, sizeof path);
    return DebugSetOutput(path, flags);
}

int CoreShutdown() {
    SetSingleThreaded(1);
    MutexHandle lock = gLibraryLock.exchange(nullptr);
    if (lock != nullptr) MutexClose(&lock);
    return 1;
}

DebugFlags ParseDebugSwitches(const char* commandLine) {
    BASALT_CHECK(commandLine);
    DebugFlags flags = 0;
    if (strstr(commandLine, "-debug") != nullptr) flags = DEBUG_LOGFILE | DEBUG_VERBOSE;
    if (strstr(commandLine, "-unique") != nullptr) {
        flags = DEBUG_LOGFILE | DEBUG_VERBOSE | DEBUG_APPEND | DEBUG_DAILY;
    }
    if (strstr(commandLine, "-window") != nullptr) flags |= DEBUG_CONSOLE;
    if (strstr(commandLine, "-timestamp") != nullptr) flags |= DEBUG_TIMESTAMP;
    if (strstr(commandLine, "-append") != nullptr) flags |= DEBUG_APPEND;
    return flags;
}

const char* CoreVersion() {
    return kVersion;
}

long CoreThreadId() {
    // Not cached: a forked child (death tests) must see its own id.
    return static_cast<long>(gettid());
}

int CoreIsMainThread() {
    return CoreThreadId() == gMainThread.load() ? 1 : 0;
}

// ---- checks and fatal errors ----------------------------------------------

void SetCheckLocation(const char* file, int line) {
    tCheck.file = file != nullptr ? file : "Unknown";
    tCheck.line = line;
}

void CoreCheckLocation(const char** file, int* line) {
    *file = tCheck.file;
    *line = tCheck.line;
}

void CheckPointer(const void* p) {
    if (p == nullptr) Fatal("ASSERT:", "Pointer is NULL...\n");
}

void AssertCheck(int condition, const char* format, ...) {
    if (condition) return;
    va_list args;
    va_start(args, format);
    DebugFatalReport("ASSERT:", format != nullptr ? format : "", args);
}

void FatalError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    DebugFatalReport("ABORT: ", format != nullptr ? format : "", args);
}

// ---- library lock ---------------------------------------------------------

int LibraryLock() {
    if (gSingleThreaded.load()) return 1;
    MutexHandle lock = gLibraryLock.load();
    if (lock == nullptr) return 1;  // not started: checks work without a lock
    return SyncMutexAcquire(lock, -1) == WAIT_RESULT_SIGNALLED ? 1 : 0;
}

void LibraryUnlock() {
    if (gSingleThreaded.load()) return;
    MutexHandle lock = gLibraryLock.load();
    if (lock != nullptr) SyncMutexRelease(lock);
}

void SetSingleThreaded(int on) {
    int value = on ? 1 : 0;
    if (gSingleThreaded.load() == value) return;
    // The real lock is taken and released here, whatever the switch says in
    // between, so switching on does not leave the lock owned.
    MutexHandle lock = gLibraryLock.load();
    if (lock != nullptr) SyncMutexAcquire(lock, -1);
    gSingleThreaded.store(value);
    if (lock != nullptr) SyncMutexRelease(lock);
}

// ---- clock ----------------------------------------------------------------

double TimerSeconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}
