#include "log.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "basalt.h"
#include "notice.h"

namespace {

// Room for the current file's full name: at most 309 characters.
constexpr int kFileNameSize = 310;
// A file that could not be written is left alone this long.
constexpr time_t kRetrySeconds = 60;
constexpr int kProblemSize = 512;

struct ActivityLog {
    std::atomic<int32_t> enabled;       // 1: lines go to files; read without the lock
    std::atomic<int32_t> writeThrough;  // 1: every line is written at once
    MutexHandle lock;                   // guards everything below
    char directory[ACTIVITY_DIRECTORY_SIZE];
    char currentFile[kFileNameSize];  // the file the buffered lines belong to
    char* buffer;                     // ACTIVITY_BUFFER_SIZE bytes
    int32_t position;                 // where the next line goes
    char failedFile[kFileNameSize];   // the file that failed last; empty while all is well
    time_t retryAt;                   // when the failed file may be tried again
    char problem[kProblemSize];       // reported once the lock is released
};

std::atomic<ActivityLog*> g_log{nullptr};
std::atomic<ActivityLogClock> g_clock{nullptr};

time_t Now() {
    ActivityLogClock clock = g_clock.load();
    return clock != nullptr ? clock() : time(nullptr);
}

void Lock(ActivityLog* log) {
    MutexLock(log->lock, -1, __FILE__, __LINE__);
}

// Releases the lock, then reports a failure that a flush under it found: the
// report writes files of its own and must not hold up the other writers.
void Unlock(ActivityLog* log) {
    char problem[kProblemSize] = "";
    if (log->problem[0] != '\0') {
        StrCopy(problem, log->problem);
        log->problem[0] = '\0';
    }
    MutexUnlock(log->lock);
    if (problem[0] != '\0') ReportProblem(EVENT_ERROR, "%s", problem);
}

// With the lock held: writes the buffered lines to the current file. A file
// that cannot be written is reported once and then left alone for a minute,
// so that the responses meanwhile do not each pay for the same failure; a
// new day's file is a new file and is tried at once.
void WriteOut(ActivityLog* log) {
    time_t now = Now();
    if (StrEqual(log->currentFile, log->failedFile) && now < log->retryAt) return;
    FILE* file = nullptr;
    int error = 0;
    if (!OpenFileRetry(&file, log->currentFile, "a")) {
        error = errno;
    } else {
        size_t length = static_cast<size_t>(log->position);
        if (fwrite(log->buffer, 1, length, file) != length) error = errno != 0 ? errno : EIO;
        if (fclose(file) != 0 && error == 0) error = errno;
    }
    if (error == 0) {
        if (log->failedFile[0] != '\0') {
            DebugPrint("Activity log written again [%s]\n", log->currentFile);
            log->failedFile[0] = '\0';
        }
        return;
    }
    if (log->failedFile[0] == '\0') {
        StrFormat(log->problem, sizeof(log->problem),
                  "Unable to write to the activity log %s (%d %s); its lines are dropped and the "
                  "file is tried again once a minute",
                  log->currentFile, error, strerror(error));
    }
    StrCopy(log->failedFile, log->currentFile);
    log->retryAt = now + kRetrySeconds;
}

// With the lock held. Lines whose file cannot be written are dropped; either
// way the buffer is empty afterwards.
void Flush(ActivityLog* log) {
    if (log->position == 0) return;
    if (log->enabled.load() == 1 && log->currentFile[0] != '\0') WriteOut(log);
    log->position = 0;
    log->buffer[0] = '\0';
}

// With the lock held. A directory that does not fit leaves none: its lines
// are dropped rather than written to a cut, wrong path.
void StoreDirectory(ActivityLog* log, const char* directory) {
    if (StrEqual(directory, log->directory)) return;
    Flush(log);
    if (!StrCopyN(log->directory, directory, ACTIVITY_DIRECTORY_SIZE)) {
        DebugPrint("Log directory too long [%s]\n", directory);
        log->directory[0] = '\0';
    }
}

}  // namespace

void CreateActivityLog() {
    if (g_log.load() != nullptr) return;
    auto* log = static_cast<ActivityLog*>(MEM_ALLOC(sizeof(ActivityLog)));
    MutexCreate(&log->lock);
    log->buffer = static_cast<char*>(MEM_ALLOC(ACTIVITY_BUFFER_SIZE));
    g_log.store(log);
}

void DestroyActivityLog() {
    ActivityLog* log = g_log.exchange(nullptr);
    if (log == nullptr) return;
    Lock(log);
    Flush(log);
    Unlock(log);
    MEM_FREE(log->buffer, ACTIVITY_BUFFER_SIZE);
    MutexClose(&log->lock);
    MEM_FREE(log, sizeof(ActivityLog));
}

void SetActivityLogEnabled(int flag) {
    if (ActivityLog* log = g_log.load(); log != nullptr) log->enabled.store(flag == 1 ? 1 : 0);
}

void SetActivityLogWriteThrough(int flag) {
    if (ActivityLog* log = g_log.load(); log != nullptr) log->writeThrough.store(flag == 1 ? 1 : 0);
}

void SetActivityLogDirectory(const char* directory) {
    BASALT_CHECK(directory);
    ActivityLog* log = g_log.load();
    if (log == nullptr) return;
    Lock(log);
    StoreDirectory(log, directory);
    Unlock(log);
}

void SetActivityLogTarget(int enabled, const char* directory) {
    BASALT_CHECK(directory);
    ActivityLog* log = g_log.load();
    if (log == nullptr) return;
    Lock(log);
    Flush(log);
    StoreDirectory(log, directory);
    log->enabled.store(enabled == 1 ? 1 : 0);
    Unlock(log);
}

void FlushActivityLog() {
    ActivityLog* log = g_log.load();
    if (log == nullptr) return;
    Lock(log);
    Flush(log);
    Unlock(log);
}

void WriteActivityLog(const char* format, ...) {
    BASALT_CHECK(format);
    ActivityLog* log = g_log.load();
    // While disabled no line is kept, so none is even formatted.
    if (log == nullptr || log->enabled.load() != 1) return;
    char text[ACTIVITY_LINE_LIMIT];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);

    Lock(log);
    time_t now = Now();
    struct tm local;
    localtime_r(&now, &local);
    char fileName[kFileNameSize] = "";
    if (log->directory[0] != '\0' &&
        StrFormat(fileName, sizeof(fileName), "%s%.2d-%.2d-%.2d.txt", log->directory,
                  local.tm_mon + 1, local.tm_mday, local.tm_year + 1900 - 2000) < 0) {
        fileName[0] = '\0';  // a cut name would be another file
    }
    if (!StrEqual(fileName, log->currentFile) || log->currentFile[0] == '\0') {
        Flush(log);
        StrCopy(log->currentFile, fileName);
    }
    // The line, cut to the limit with its line feed kept.
    char* line = log->buffer + log->position;
    int room = ACTIVITY_BUFFER_SIZE - log->position;
    if (room > ACTIVITY_LINE_LIMIT + 1) room = ACTIVITY_LINE_LIMIT + 1;
    int length =
        StrFormat(line, room, "%.2d/%.2d/%.4d %.2d:%.2d:%.2d %s\n", local.tm_mon + 1, local.tm_mday,
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, text);
    if (length < 0) {
        length = room - 1;
        line[length - 1] = '\n';
    }
    log->position += length;
    if (log->writeThrough.load() == 1 ||
        ACTIVITY_BUFFER_SIZE - log->position < ACTIVITY_LINE_LIMIT + 1) {
        Flush(log);
    }
    Unlock(log);
}

void SetActivityLogClock(ActivityLogClock clock) {
    g_clock.store(clock);
}
