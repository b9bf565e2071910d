// Basalt debug output: the writer behind DebugPrint, DebugSection and the
// fatal reports, and the log, per-thread and error file names.
//
// The filter runs with flags that reach no console and no file unless
// debugging is asked for, and its request threads write debug lines all the
// time. So DebugPrint and DebugSection first test one atomic flag ("some
// sink would receive a line") and return without formatting or locking when
// it is clear. A line that is written is formatted into the shared message
// buffer and written under the library lock, so lines never interleave.
//
// A log file that cannot be written (its directory deleted, the disk full, a
// dated file that cannot be created) must not end the program that only
// wanted to leave a trace: file output is switched off with one line to the
// system log and standard error, and the program goes on.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core.h"
#include "core_internal.h"
#include "file.h"

namespace {

constexpr int kOpenAttempts = 10;
constexpr int kOpenRetryMicroseconds = 100 * 1000;
constexpr int kExtensionLimit = 17;
constexpr int kSectionWidth = 79;
constexpr int kStampSize = 80;
constexpr const char* kFatalCaption = "Internal error...";

std::atomic<DebugFlags> gFlags{0};
std::atomic<int> gSinkActive{0};
std::atomic<FatalPresenter> gPresenter{nullptr};
// Guarded by the library lock.
char gLogPath[BASALT_PATH_SIZE];
char gMessage[DEBUG_MESSAGE_SIZE];

// 0 when every byte was written, else the error (errno) that stopped it.
int WriteAll(int fd, const char* text, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        text += n;
        length -= static_cast<size_t>(n);
    }
    return 0;
}

// The sinks a line may reach under these flags.
int SinkActive(DebugFlags flags) {
    return (flags & (DEBUG_CONSOLE | DEBUG_LOGFILE)) != 0 ? 1 : 0;
}

void DefaultPresenter(const char* caption, const char* text) {
    WriteAll(STDERR_FILENO, caption, strlen(caption));
    WriteAll(STDERR_FILENO, "\n", 1);
    WriteAll(STDERR_FILENO, text, strlen(text));
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// The '.' that starts the extension of the last path element, or NULL.
const char* ExtensionDot(const char* name) {
    for (const char* p = name + strlen(name); p > name; --p) {
        if (p[-1] == '.') return p - 1;
        if (IsSeparator(p[-1])) return nullptr;
    }
    return nullptr;
}

// name becomes <name without extension>-<tag>.<extension> ("log" when the
// name has none; the extension is cut to 17 characters).
void InsertTag(char* name, int size, const char* tag) {
    char work[DEBUG_FILE_NAME_SIZE];
    snprintf(work, sizeof work, "%s", name);
    const char* dot = ExtensionDot(work);
    int baseLength = dot != nullptr ? static_cast<int>(dot - work) : static_cast<int>(strlen(work));
    const char* extension = dot != nullptr ? dot + 1 : "log";
    snprintf(name, size, "%.*s-%s.%.*s", baseLength, work, tag, kExtensionLimit, extension);
}

void LocalNow(struct tm* now) {
    time_t seconds = time(nullptr);
    localtime_r(&seconds, now);
}

void FormStamp(const struct tm& now, char* stamp) {
    snprintf(stamp, kStampSize, "%.2d/%.2d/%.4d %.2d:%.2d:%.2d ", now.tm_mon + 1, now.tm_mday,
             now.tm_year + 1900, now.tm_hour, now.tm_min, now.tm_sec);
}

// Appends stamp and text to the file, opening it anew each time so that it
// may be moved or deleted while the program runs. A busy file is tried again
// for about a second; any other failure gives up at once. 0 when written,
// else the error (errno).
int AppendToFile(const char* name, const char* stamp, const char* text, int length) {
    int fd = -1;
    int error = 0;
    for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
        fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) break;
        error = errno;
        if (!FileErrorCanPass(error)) return error;
        if (attempt < kOpenAttempts) usleep(kOpenRetryMicroseconds);
    }
    if (fd < 0) return error;
    // One write, so that concurrent writers of the file never split a line.
    char line[kStampSize + DEBUG_MESSAGE_SIZE];
    size_t stampLength = strlen(stamp);
    memcpy(line, stamp, stampLength);
    memcpy(line + stampLength, text, static_cast<size_t>(length));
    error = WriteAll(fd, line, stampLength + static_cast<size_t>(length));
    if (close(fd) != 0 && error == 0) error = errno;
    return error;
}

// The library lock is held. The file named could not be written: file
// output stops, and says so where someone will see it.
void SwitchOffFileOutput(const char* name, int error) {
    DebugFlags flags = gFlags.load() & ~DEBUG_LOGFILE;
    gFlags.store(flags);
    gSinkActive.store(SinkActive(flags));
    char line[DEBUG_FILE_NAME_SIZE + 160];
    int n = snprintf(line, sizeof line,
                     "Basalt: unable to write to the debug log '%s' (%d %s); debug file output is "
                     "switched off\n",
                     name, error, strerror(error));
    n = std::clamp(n, 0, static_cast<int>(sizeof line) - 1);
    syslog(LOG_USER | LOG_ERR, "%.*s", n > 0 ? n - 1 : 0, line);
    WriteAll(STDERR_FILENO, line, static_cast<size_t>(n));
}

// The writer; the library lock is held. Returns 1 when the text reached the
// console or a file. A fatal report whose file cannot be written is left to
// its caller (*fileFailed set); any other message switches file output off.
int WriteMessage(const char* text, int length, bool fatal, bool* fileFailed = nullptr) {
    DebugFlags flags = gFlags.load();
    int delivered = 0;
    bool mainThread = CoreIsMainThread() != 0;
    if ((flags & DEBUG_CONSOLE) && (!(flags & DEBUG_PER_THREAD) || mainThread)) {
        WriteAll(STDERR_FILENO, text, static_cast<size_t>(length));
        delivered = 1;
    }
    bool toError = fatal && (flags & DEBUG_ERRORLOG);
    if (!(flags & DEBUG_LOGFILE) && !toError) return delivered;

    struct tm now;
    LocalNow(&now);
    char name[DEBUG_FILE_NAME_SIZE];
    char stamp[kStampSize] = "";
    if (toError) {
        DebugFormErrorName(gLogPath, name, sizeof name);
        FormStamp(now, stamp);
    } else {
        DebugFormLogName(gLogPath, flags, &now, mainThread, CoreThreadId(), name, sizeof name);
        if (flags & DEBUG_TIMESTAMP) FormStamp(now, stamp);
    }
    int error = AppendToFile(name, stamp, text, length);
    if (error == 0) return 1;
    if (fatal) {
        if (fileFailed != nullptr) *fileFailed = true;
    } else {
        SwitchOffFileOutput(name, error);
    }
    return delivered;
}

// Flags a message longer than the library allows; it has already been cut
// and written. Request data reaches debug lines, so this never ends the
// process.
void ReportTooLarge(int length, bool onNewLine) {
    int n = snprintf(gMessage, sizeof gMessage, "%sLast string too large (%d > %d)\n",
                     onNewLine ? "" : "\n", length, DEBUG_MESSAGE_LIMIT);
    WriteMessage(gMessage, n, false);
}

}  // namespace

// ---- names ----------------------------------------------------------------

void DebugFormLogName(const char* logPath, DebugFlags flags, const struct tm* now, int mainThread,
                      long threadId, char* name, int size) {
    snprintf(name, size, "%s", logPath);
    char tag[48];
    if (flags & DEBUG_DAILY) {
        snprintf(tag, sizeof tag, "%.2d%.2d%.2d", now->tm_mon + 1, now->tm_mday,
                 (now->tm_year + 1900) % 100);
        InsertTag(name, size, tag);
    }
    if ((flags & DEBUG_PER_THREAD) && !mainThread) {
        snprintf(tag, sizeof tag, "%ld", threadId);
        InsertTag(name, size, tag);
    }
}

void DebugFormErrorName(const char* logPath, char* name, int size) {
    const char* end = logPath + strlen(logPath);
    const char* p = end;
    while (p > logPath && p[-1] != '.' && !IsSeparator(p[-1])) --p;
    int keep = static_cast<int>(p - logPath);
    bool extension = p > logPath && p[-1] == '.';
    snprintf(name, size, "%.*s%s", keep, logPath, extension ? "err" : "error.log");
}

// ---- output ---------------------------------------------------------------

DebugFlags DebugCurrentFlags() {
    return gFlags.load();
}

int DebugSetOutput(const char* logPath, DebugFlags flags) {
    BASALT_CHECK(logPath);
    if (strlen(logPath) >= sizeof gLogPath) {
        // A cut path would be another file: the output stays as it is.
        char line[160];
        int n =
            snprintf(line, sizeof line, "Basalt: debug log path too long (%zu > %d) [%.60s...]\n",
                     strlen(logPath), BASALT_PATH_SIZE - 1, logPath);
        WriteAll(STDERR_FILENO, line, static_cast<size_t>(std::clamp(n, 0, 159)));
        DebugPrint("%s", line);
        return 0;
    }
    LibraryLock();
    gFlags.store(flags);
    snprintf(gLogPath, sizeof gLogPath, "%s", logPath);
    gSinkActive.store(SinkActive(flags));
    if ((flags & DEBUG_LOGFILE) && !(flags & DEBUG_APPEND)) {
        // Start the current log empty. A file that cannot be opened is
        // reported by the first line written to it.
        struct tm now;
        LocalNow(&now);
        char name[DEBUG_FILE_NAME_SIZE];
        DebugFormLogName(gLogPath, flags, &now, CoreIsMainThread(), CoreThreadId(), name,
                         sizeof name);
        int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) close(fd);
    }
    LibraryUnlock();
    if (flags & DEBUG_VERBOSE) DebugPrint("Basalt v%s\n", CoreVersion());
    return 1;
}

int DebugGetOutput(char* buffer, int size, DebugFlags* flags) {
    BASALT_CHECK(buffer);
    BASALT_CHECK(flags);
    SetCheckLocation(__FILE__, __LINE__);
    AssertCheck(size >= 1, "Invalid buffer size (%d)\n", size);
    LibraryLock();
    snprintf(buffer, static_cast<size_t>(size), "%s", gLogPath);
    *flags = gFlags.load();
    LibraryUnlock();
    return 1;
}

int DebugActive() {
    return gSinkActive.load(std::memory_order_relaxed);
}

int DebugPrint(const char* format, ...) {
    if (!gSinkActive.load(std::memory_order_relaxed)) return 1;
    if (format == nullptr) {
        // Checked only on failure, so that a debug line between a caller's
        // SetCheckLocation and its check keeps the caller's location.
        SetCheckLocation(__FILE__, __LINE__);
        CheckPointer(format);
    }
    LibraryLock();
    va_list args;
    va_start(args, format);
    int length = vsnprintf(gMessage, sizeof gMessage, format, args);
    va_end(args);
    if (length < 0) length = 0, gMessage[0] = '\0';
    int written = std::min(length, DEBUG_MESSAGE_SIZE - 1);
    WriteMessage(gMessage, written, false);
    if (length > DEBUG_MESSAGE_LIMIT) {
        ReportTooLarge(length, written > 0 && gMessage[written - 1] == '\n');
    }
    LibraryUnlock();
    return 1;
}

int DebugSection(const char* title) {
    if (!gSinkActive.load(std::memory_order_relaxed)) return 1;
    LibraryLock();
    int n = title != nullptr ? snprintf(gMessage, kSectionWidth + 1, "====[%s]", title)
                             : snprintf(gMessage, kSectionWidth + 1, "====");
    n = std::clamp(n, 0, kSectionWidth);
    memset(gMessage + n, '=', static_cast<size_t>(kSectionWidth - n));
    gMessage[kSectionWidth] = '\n';
    gMessage[kSectionWidth + 1] = '\0';
    WriteMessage(gMessage, kSectionWidth + 1, false);
    LibraryUnlock();
    return 1;
}

// ---- fatal reports --------------------------------------------------------

void SetFatalPresenter(FatalPresenter presenter) {
    gPresenter.store(presenter);
}

void DebugFatalReport(const char* prefix, const char* format, va_list args) {
    LibraryLock();  // if even this fails, the report is still made
    const char* file;
    int line;
    CoreCheckLocation(&file, &line);

    // "\n\n", prefix, message and location, each cut to the room left.
    int used = 0;
    auto room = [&used] { return static_cast<size_t>(DEBUG_MESSAGE_SIZE - used); };
    auto advance = [&used](int n) {
        used = std::min(used + std::max(n, 0), DEBUG_MESSAGE_SIZE - 1);
    };
    advance(snprintf(gMessage, room(), "\n\n%s", prefix));
    int length = vsnprintf(gMessage + used, room(), format, args);
    advance(length);
    advance(snprintf(gMessage + used, room(), "       (%s/%d)\n", file, line));

    DebugFlags flags = gFlags.load();
    if (length > DEBUG_MESSAGE_LIMIT && gSinkActive.load()) {
        char note[64];
        int n = snprintf(note, sizeof note, "Last string too large (%d > %d)\n", length,
                         DEBUG_MESSAGE_LIMIT);
        WriteMessage(note, n, false);
    }
    bool presented = false;
    if (!(flags & DEBUG_NO_MSGBOX)) {
        FatalPresenter presenter = gPresenter.load();
        (presenter != nullptr ? presenter : DefaultPresenter)(kFatalCaption, gMessage + 2);
        presented = true;
    }
    bool fileFailed = false;
    int delivered = WriteMessage(gMessage, used, true, &fileFailed);
    // A report whose own file failed would otherwise vanish: with the box
    // suppressed it goes to standard error.
    if (!delivered && !presented && fileFailed) {
        WriteAll(STDERR_FILENO, gMessage, static_cast<size_t>(used));
    }
    // Nothing else is cleaned up: other threads may still run, so no exit
    // handlers and no static destructors.
    _exit(1);
}
