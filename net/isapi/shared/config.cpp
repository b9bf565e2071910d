#include "config.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "basalt.h"
#include "notice.h"

namespace {

// The monitor looks at the files at least this often.
constexpr int kCheckIntervalMs = 10000;
// How long the stop waits for the monitor thread before it says that the
// thread is late (and goes on waiting).
constexpr int kStopPatienceMs = 10000;
// A file that changes while it is read is read again, this many times at most.
constexpr int kReadAttempts = 5;
constexpr int kRereadPauseMs = 50;
constexpr int kMonitorPoolGrowth = 20;
constexpr int kVersionLineSize = 256;
// The kernel events that may mean a new file content: written and closed,
// renamed into place, touched.
constexpr uint32_t kWatchMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR;
constexpr int kMaxWatches = 64;

struct MonitoredFile {
    char path[FILE_PATH_SIZE];  // resolved
    FileRecord* checker;        // the file's status as last seen
    MonitoredFile* next;
};

// One watched directory: the watch descriptor and the directory's path.
struct Watch {
    int descriptor;
    char directory[FILE_PATH_SIZE];
};

struct ConfigService {
    char baseDirectory[FILE_PATH_SIZE];
    char configPath[FILE_PATH_SIZE];
    char versionLine[kVersionLineSize];
    ConfigHandler handler;
    DataFile* current;  // the configuration applied last
    DataFile* scratch;  // a reload reads into it
    MutexHandle fileLock;
    EventHandle stopSignal;
    ThreadHandle monitor;
    FileRecord* configChecker;  // the configuration file's status as last seen
    MonitoredFile* monitored;   // newest first
    Pool* monitoredPool;
    // The monitor thread's own: the wake-up of a set stop signal (eventfd),
    // the kernel's change notices and the directories they watch.
    int wakeFd;
    int notifyFd;
    Watch watches[kMaxWatches];
    int watchCount;
};

// The running service; null when stopped.
ConfigService* g_service = nullptr;
std::atomic<int> g_stopPatienceMs{kStopPatienceMs};

DataFile* NewDataFile() {
    DataFile* file = nullptr;
    DataFileCreate(&file);
    DataFileSetMultiple(file, 1);
    DataFileSetOrder(file, 2);
    return file;
}

void FreeMonitoredFiles(ConfigService* service) {
    while (service->monitored != nullptr) {
        MonitoredFile* file = service->monitored;
        service->monitored = file->next;
        FileRecordDestroy(&file->checker);
        POOL_FREE(service->monitoredPool, file, sizeof(MonitoredFile));
    }
}

// The text after the last '/' or '\' of path; the whole path when it has none.
const char* FileNamePart(const char* path) {
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    return name;
}

// True when the directory of path exists (created with its parents when
// missing) and may be written.
bool CanWriteBeside(const char* path) {
    if (!CreateDirectoryPath(path, 1, 0)) return false;
    char directory[FILE_PATH_SIZE];
    StrCopy(directory, path);
    int nameAt = static_cast<int>(FileNamePart(directory) - directory);
    if (nameAt == 0)
        StrCopy(directory, ".");
    else
        directory[nameAt] = '\0';
    return access(directory, W_OK) == 0;
}

void ApplyDebugSettings(ConfigService* service, DataFile* file) {
    DataFileEntry* entry = nullptr;
    const char* keyword = nullptr;
    const char* value = nullptr;
    // DebugPath is a prefix: a directory when it ends in a separator. A
    // relative one lies below the module directory, as every other path.
    char debugPath[FILE_PATH_SIZE] = "";
    if (DataFileFind(file, "DebugPath", &entry)) {
        DataFileGetEntry(file, entry, &keyword, &value);
        int length = StrLength(value);
        int directory = length > 0 && (value[length - 1] == '/' || value[length - 1] == '\\');
        if (!ResolveFilterPath(service->baseDirectory, value, directory, debugPath,
                               sizeof(debugPath))) {
            ReportProblem(EVENT_ERROR, "DebugPath is too long and is not used [%s]", value);
        }
    }
    if (!DataFileFind(file, "Debug", &entry)) return;
    DataFileGetEntry(file, entry, &keyword, &value);
    int on = 0;
    StrToBool(value, &on, 0);
    char logPath[FILE_PATH_SIZE];
    DebugFlags flags = 0;
    DebugGetOutput(logPath, sizeof(logPath), &flags);
    if ((flags & DEBUG_LOGFILE) != 0 && on == 0) {
        DebugSetOutput(logPath, flags & ~DEBUG_LOGFILE);
    } else if ((flags & DEBUG_LOGFILE) == 0 && on == 1) {
        if (debugPath[0] != '\0') {
            char moved[FILE_PATH_SIZE];
            if (StrFormat(moved, sizeof(moved), "%s%s", debugPath, FileNamePart(logPath)) >= 0 &&
                CanWriteBeside(moved)) {
                StrCopy(logPath, moved);
            } else {
                ReportProblem(EVENT_ERROR,
                              "DebugPath cannot hold the debug log and is not used [%s]",
                              debugPath);
            }
        }
        // A log file that cannot be written would be switched off again by
        // its first line; it stays off from the start instead.
        if (!CanWriteBeside(logPath)) return;
        DebugSetOutput(logPath, flags | DEBUG_LOGFILE);
        DebugSection("ISAPI Debugging");
        DebugPrint("%s", service->versionLine);
    }
}

void ApplyMonitorSettings(ConfigService* service, DataFile* file) {
    ApplyDebugSettings(service, file);
    FreeMonitoredFiles(service);
    DataFileEntry* entry = nullptr;
    for (int more = DataFileFirst(file, &entry); more; more = DataFileNext(file, entry, &entry)) {
        const char* keyword = nullptr;
        const char* value = nullptr;
        DataFileGetEntry(file, entry, &keyword, &value);
        if (!StrStartsWithNoCase(keyword, "Monitor")) continue;
        char path[FILE_PATH_SIZE];
        if (!ResolveFilterPath(service->baseDirectory, value, 0, path, sizeof(path))) {
            ReportProblem(EVENT_ERROR, "%s is too long and is not watched [%s]", keyword, value);
            continue;
        }
        if (path[0] == '\0') {
            DebugPrint("Monitored file ignored [%s]\n", value);
            continue;
        }
        auto* monitored =
            static_cast<MonitoredFile*>(POOL_ALLOC(service->monitoredPool, sizeof(MonitoredFile)));
        StrCopy(monitored->path, path);
        FileRecordCreate(&monitored->checker);
        FileChanged(monitored->checker, monitored->path);
        monitored->next = service->monitored;
        service->monitored = monitored;
    }
}

// ---- the kernel's change notices -------------------------------------------

void AddWatch(ConfigService* service, const char* path) {
    char directory[FILE_PATH_SIZE];
    StrCopy(directory, path);
    int nameAt = static_cast<int>(FileNamePart(directory) - directory);
    if (nameAt == 0) return;
    directory[nameAt - 1] = '\0';
    if (directory[0] == '\0') StrCopy(directory, "/");
    if (service->watchCount == kMaxWatches) return;  // the regular checks still see it
    int descriptor = inotify_add_watch(service->notifyFd, directory, kWatchMask);
    if (descriptor < 0) return;
    for (int i = 0; i < service->watchCount; ++i) {
        if (service->watches[i].descriptor == descriptor) return;
    }
    Watch* watch = &service->watches[service->watchCount++];
    watch->descriptor = descriptor;
    StrCopy(watch->directory, directory);
}

// Watches the directories of the configuration file and the monitored files.
void RebuildWatches(ConfigService* service) {
    if (service->notifyFd < 0) return;
    for (int i = 0; i < service->watchCount; ++i) {
        inotify_rm_watch(service->notifyFd, service->watches[i].descriptor);
    }
    service->watchCount = 0;
    AddWatch(service, service->configPath);
    for (MonitoredFile* file = service->monitored; file != nullptr; file = file->next) {
        AddWatch(service, file->path);
    }
}

bool IsWatchedFile(ConfigService* service, const char* path) {
    if (StrEqual(path, service->configPath)) return true;
    for (MonitoredFile* file = service->monitored; file != nullptr; file = file->next) {
        if (StrEqual(path, file->path)) return true;
    }
    return false;
}

// Reads the pending notices; true when one concerns a watched file.
bool DrainNotices(ConfigService* service) {
    alignas(inotify_event) char buffer[4096];
    bool relevant = false;
    for (;;) {
        ssize_t got = read(service->notifyFd, buffer, sizeof(buffer));
        if (got <= 0) return relevant;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if ((event->mask & IN_Q_OVERFLOW) != 0) relevant = true;
            if (event->len == 0) continue;
            for (int i = 0; i < service->watchCount; ++i) {
                if (service->watches[i].descriptor != event->wd) continue;
                char path[FILE_PATH_SIZE * 2];
                const char* directory = service->watches[i].directory;
                StrFormat(path, sizeof(path), "%s%s%s", directory,
                          StrEqual(directory, "/") ? "" : "/", event->name);
                relevant = relevant || IsWatchedFile(service, path);
            }
        }
    }
}

// Waits for the next look at the files: 1 when it is due (time-out or a
// notice about a watched file), 0 when the stop signal is set or waiting
// failed.
int WaitForNextCheck(ConfigService* service) {
    double deadline = TimerSeconds() + kCheckIntervalMs / 1000.0;
    for (;;) {
        int left = static_cast<int>((deadline - TimerSeconds()) * 1000.0);
        if (left < 0) left = 0;
        pollfd fds[2] = {{service->wakeFd, POLLIN, 0}, {service->notifyFd, POLLIN, 0}};
        int ready = service->wakeFd >= 0 ? poll(fds, service->notifyFd >= 0 ? 2 : 1, left) : 0;
        if (ready < 0 && errno != EINTR) return 0;
        int signalled = 0;
        // Without an eventfd the stop signal itself is the wait.
        int waitMs = service->wakeFd >= 0 ? 0 : left;
        if (!EventWait(service->stopSignal, &signalled, waitMs, __FILE__, __LINE__)) return 0;
        if (signalled) return 0;
        if (ready > 0 && (fds[1].revents & POLLIN) != 0 && DrainNotices(service)) return 1;
        if (TimerSeconds() >= deadline) return 1;
    }
}

// ---- the monitor thread ----------------------------------------------------

// Reads the configuration file into the scratch file, again while a writer
// is still changing it. 1 when read.
int ReadScratch(ConfigService* service, FileRecord* checker) {
    for (int attempt = 1;; ++attempt) {
        DataFileClear(service->scratch);
        DataFileSetMultiple(service->scratch, 1);
        DataFileSetOrder(service->scratch, 2);
        if (!DataFileRead(service->scratch, service->configPath)) return 0;
        if (attempt == kReadAttempts || !FileChanged(checker, service->configPath)) return 1;
        usleep(kRereadPauseMs * 1000);
    }
}

void Reload(ConfigService* service, FileRecord* checker) {
    if (!ReadScratch(service, checker)) return;
    ApplyMonitorSettings(service, service->scratch);
    service->handler(service->scratch, 0);
    DebugPrint("New config loaded and active\n");
    MutexLock(service->fileLock, -1, __FILE__, __LINE__);
    std::swap(service->current, service->scratch);
    MutexUnlock(service->fileLock);
}

void MonitorThread(void* argument) {
    auto* service = static_cast<ConfigService*>(argument);
    FileRecord* checker = service->configChecker;
    service->notifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    RebuildWatches(service);
    DebugPrint("Config file monitor started\n");
    // The first look comes at once: a change made before the watches were set
    // sends no notice.
    bool lookAgain = false;
    for (int due = 1; due; due = lookAgain ? 1 : WaitForNextCheck(service)) {
        lookAgain = false;
        MonitoredFile* changed = service->monitored;
        while (changed != nullptr && !FileChanged(changed->checker, changed->path)) {
            changed = changed->next;
        }
        if (changed != nullptr) {
            DebugPrint("Monitored file has changed (%s)\n", changed->path);
        } else if (FileChanged(checker, service->configPath)) {
            DebugPrint("Config file has changed\n");
        } else {
            continue;
        }
        Reload(service, checker);
        // Notices of changes made while the configuration was applied name the
        // watches about to be replaced: they are read now, while those are known.
        lookAgain = service->notifyFd >= 0 && DrainNotices(service);
        RebuildWatches(service);
    }
    if (service->notifyFd >= 0) close(service->notifyFd);
    service->notifyFd = -1;
    DebugPrint("Config file monitor finished\n");
}

void FreeService(ConfigService* service) {
    if (service->current != nullptr) DataFileDestroy(&service->current);
    if (service->scratch != nullptr) DataFileDestroy(&service->scratch);
    FreeMonitoredFiles(service);
    FileRecordDestroy(&service->configChecker);
    PoolDestroy(&service->monitoredPool);
    if (service->stopSignal != nullptr) EventClose(&service->stopSignal);
    MutexClose(&service->fileLock);
    if (service->wakeFd >= 0) close(service->wakeFd);
    MEM_FREE(service, sizeof(ConfigService));
}

}  // namespace

int ResolveFilterPath(const char* baseDirectory, const char* path, int trailing, char* result,
                      int size) {
    BASALT_CHECK(baseDirectory);
    BASALT_CHECK(path);
    BASALT_CHECK(result);
    result[0] = '\0';
    if (path[0] == '\0' && trailing == 0) return 1;
    int written = path[0] == '/'
                      ? StrFormat(result, size, "%s", path)
                      : StrFormat(result, size, "%s%s", baseDirectory, path + (path[0] == '\\'));
    if (written < 0 || !NormalisePath(result, size, trailing == 1 ? 1 : 0)) {
        result[0] = '\0';
        return 0;
    }
    return 1;
}

int StartConfigService(const char* baseDirectory, const char* configPath, ConfigHandler handler,
                       const char* versionLine) {
    BASALT_CHECK(baseDirectory);
    BASALT_CHECK(configPath);
    BASALT_CHECK(versionLine);
    SetCheckLocation(__FILE__, __LINE__);
    CheckPointer(reinterpret_cast<const void*>(handler));
    auto* service = static_cast<ConfigService*>(MEM_ALLOC(sizeof(ConfigService)));
    // A cut path would read or watch another file.
    if (!StrCopyN(service->baseDirectory, baseDirectory, sizeof(service->baseDirectory)) ||
        !StrCopyN(service->configPath, configPath, sizeof(service->configPath))) {
        MEM_FREE(service, sizeof(ConfigService));
        ReportProblem(EVENT_ERROR,
                      "The configuration path is too long; no configuration is read [%s]",
                      configPath);
        return 0;
    }
    StrCopyN(service->versionLine, versionLine, sizeof(service->versionLine));
    service->handler = handler;
    service->wakeFd = -1;
    service->notifyFd = -1;
    MutexCreate(&service->fileLock);
    POOL_CREATE(service->monitoredPool);
    PoolSetMemberSize(service->monitoredPool, sizeof(MonitoredFile));
    PoolSetGrowCount(service->monitoredPool, kMonitorPoolGrowth);
    service->current = NewDataFile();
    service->scratch = NewDataFile();
    g_service = service;

    // The status is taken before the read, so that a change made while the
    // monitor thread starts up is still a change when it first looks.
    FileRecordCreate(&service->configChecker);
    FileChanged(service->configChecker, service->configPath);
    if (DataFileRead(service->current, service->configPath)) {
        ApplyMonitorSettings(service, service->current);
        handler(service->current, 1);
    }
    if (!EventCreate(&service->stopSignal)) {
        DebugPrint("Unable to create event (%d)\n", errno);
        return 0;
    }
    service->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (!ThreadCreate(&service->monitor, service, MonitorThread)) {
        DebugPrint("Unable to start config update thread\n");
    }
    return 1;
}

void SetConfigStopPatience(int milliseconds) {
    g_stopPatienceMs.store(milliseconds > 0 ? milliseconds : kStopPatienceMs);
}

int StopConfigService() {
    ConfigService* service = g_service;
    if (service == nullptr) return 1;
    g_service = nullptr;
    if (service->stopSignal != nullptr) EventSet(service->stopSignal, 1);
    uint64_t one = 1;
    if (service->wakeFd >= 0 && write(service->wakeFd, &one, sizeof(one)) < 0) {
        // The monitor still sees the signal at the end of its interval.
        DebugPrint("Unable to wake the config file monitor (%d)\n", errno);
    }
    // A monitor still applying a configuration uses the service and, through
    // the handler, the filter's locks and logs, which the filter frees once
    // this returns: it is waited for however long it takes.
    ThreadJoin(&service->monitor, g_stopPatienceMs.load(), "Config file monitor");
    FreeService(service);
    DebugPrint("Config system shut down\n");
    return 1;
}
