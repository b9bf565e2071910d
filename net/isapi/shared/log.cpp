#include "log.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "basalt.h"

namespace {

// Room for the current file's full name: at most 309 characters.
constexpr int kFileNameSize = 310;

struct ActivityLog {
    std::atomic<int32_t> enabled;       // 1: lines go to files; read without the lock
    std::atomic<int32_t> writeThrough;  // 1: every line is written at once
    MutexHandle lock;                   // guards everything below
    char directory[ACTIVITY_DIRECTORY_SIZE];
    char currentFile[kFileNameSize];  // the file the buffered lines belong to
    char* buffer;                     // ACTIVITY_BUFFER_SIZE bytes
    int32_t position;                 // where the next line goes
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

// With the lock held. Lines whose file cannot be opened are dropped; either
// way the buffer is empty afterwards.
void Flush(ActivityLog* log) {
    if (log->position == 0) return;
    if (log->enabled.load() == 1 && log->currentFile[0] != '\0') {
        FILE* file = nullptr;
        // Appending; missing directories are created by the opening.
        if (OpenFileRetry(&file, log->currentFile, "a")) {
            fwrite(log->buffer, 1, static_cast<size_t>(log->position), file);
            fclose(file);
        }
    }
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
    MutexUnlock(log->lock);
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
    MutexUnlock(log->lock);
}

void SetActivityLogTarget(int enabled, const char* directory) {
    BASALT_CHECK(directory);
    ActivityLog* log = g_log.load();
    if (log == nullptr) return;
    Lock(log);
    Flush(log);
    StoreDirectory(log, directory);
    log->enabled.store(enabled == 1 ? 1 : 0);
    MutexUnlock(log->lock);
}

void FlushActivityLog() {
    ActivityLog* log = g_log.load();
    if (log == nullptr) return;
    Lock(log);
    Flush(log);
    MutexUnlock(log->lock);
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
    MutexUnlock(log->lock);
}

void SetActivityLogClock(ActivityLogClock clock) {
    g_clock.store(clock);
}
