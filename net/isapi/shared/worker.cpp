#include "worker.h"

#include <atomic>
#include <cstdint>

#include "basalt.h"
#include "config.h"
#include "log.h"
#include "notice.h"

namespace {

// How long the stop waits for the thread before it says that it is late.
constexpr int kStopPatienceMs = 10000;
constexpr int kNameSize = 80;

struct Worker {
    char baseDirectory[FILE_PATH_SIZE];
    char fileStem[FILE_PATH_SIZE];
    char productName[kNameSize];
    double version;
    std::atomic<int32_t> notify;  // "NotifyStartStop"; the thread reads it without the lock
    MutexHandle lock;             // held while the keywords are applied
    EventHandle stopSignal;
    ThreadHandle thread;
};

Worker* g_worker = nullptr;

const char* EntryValue(DataFile* file, const char* keyword) {
    DataFileEntry* entry = nullptr;
    if (!DataFileFind(file, keyword, &entry)) return nullptr;
    const char* found = nullptr;
    const char* value = nullptr;
    DataFileGetEntry(file, entry, &found, &value);
    return value;
}

void WorkerThread(void* argument) {
    auto* worker = static_cast<Worker*>(argument);
    DebugPrint("Worker thread beginning\n");
    EventLog* log = nullptr;
    EventLogCreate(&log);
    EventLogSetSource(log, worker->productName);
    char messageFile[FILE_PATH_SIZE];
    if (StrFormat(messageFile, sizeof(messageFile), "%selmsg.so", worker->baseDirectory) >= 0) {
        EventLogSetMessageFile(log, messageFile);
    }
    // Without a registered source the notices are simply not posted.
    EventLogOpen(log);
    if (worker->notify.load() == 1) {
        EventLogReport(log, EVENT_INFORMATION, "%s version %.2f has started.", worker->productName,
                       worker->version);
    }
    int signalled = 0;
    EventWait(worker->stopSignal, &signalled, -1, __FILE__, __LINE__);
    // The value of this moment: a reload may have changed it.
    if (worker->notify.load() == 1) {
        EventLogReport(log, EVENT_INFORMATION, "%s version %.2f has shut down.",
                       worker->productName, worker->version);
    }
    EventLogDestroy(&log);
    DebugPrint("Worker thread completed\n");
}

}  // namespace

int InitWorker(const char* baseDirectory, const char* fileStem, const char* productName,
               double version) {
    BASALT_CHECK(baseDirectory);
    BASALT_CHECK(fileStem);
    BASALT_CHECK(productName);
    if (g_worker != nullptr) StopWorker();
    auto* worker = static_cast<Worker*>(MEM_ALLOC(sizeof(Worker)));
    StrCopyN(worker->baseDirectory, baseDirectory, sizeof(worker->baseDirectory));
    StrCopyN(worker->fileStem, fileStem, sizeof(worker->fileStem));
    StrCopyN(worker->productName, productName, sizeof(worker->productName));
    worker->version = version;
    g_worker = worker;
    return MutexCreate(&worker->lock) && EventCreate(&worker->stopSignal) ? 1 : 0;
}

int ApplyWorkerSettings(DataFile* file, int firstLoad) {
    BASALT_CHECK(file);
    Worker* worker = g_worker;
    if (worker == nullptr || worker->lock == nullptr) return 1;
    MutexLock(worker->lock, -1, __FILE__, __LINE__);

    char directory[FILE_PATH_SIZE];
    if (StrFormat(directory, sizeof(directory), "%slog-%s/", worker->baseDirectory,
                  worker->fileStem) < 0) {
        directory[0] = '\0';  // a cut directory would be another one
    }
    if (const char* value = EntryValue(file, "LogDirectory"); value != nullptr) {
        char resolved[FILE_PATH_SIZE];
        if (ResolveFilterPath(worker->baseDirectory, value, 1, resolved, sizeof(resolved))) {
            StrCopy(directory, resolved);
        } else {
            // Not the default either: lines in an unexpected place are as lost as none.
            directory[0] = '\0';
            ReportProblem(EVENT_ERROR,
                          "LogDirectory is too long; the activity log is not written [%s]", value);
        }
    }
    int enabled = 0;
    if (const char* value = EntryValue(file, "LogEnabled"); value != nullptr) {
        StrToBool(value, &enabled, 1);
    }
    int notify = 0;
    if (const char* value = EntryValue(file, "NotifyStartStop"); value != nullptr) {
        StrToBool(value, &notify, 0);
    }
    // Lines of requests that finish meanwhile go to the old file or the new
    // one, never nowhere.
    SetActivityLogTarget(enabled, directory);
    worker->notify.store(notify);

    if (firstLoad == 1 && worker->thread == nullptr && worker->stopSignal != nullptr &&
        !ThreadCreate(&worker->thread, worker, WorkerThread)) {
        DebugPrint("Unable to start config update thread\n");
    }
    MutexUnlock(worker->lock);
    return 1;
}

int StopWorker() {
    Worker* worker = g_worker;
    if (worker == nullptr) return 1;
    g_worker = nullptr;
    if (worker->stopSignal != nullptr) EventSet(worker->stopSignal, 1);
    // The thread uses the worker, the debug log and tracked memory, all freed
    // after this returns: it is waited for however long it takes.
    ThreadJoin(&worker->thread, kStopPatienceMs, "Worker thread");
    if (worker->stopSignal != nullptr) EventClose(&worker->stopSignal);
    if (worker->lock != nullptr) MutexClose(&worker->lock);
    MEM_FREE(worker, sizeof(Worker));
    DebugPrint("Worker system shut down\n");
    return 1;
}
