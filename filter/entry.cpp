// The three exports of the filter library: start-up, notification dispatch and shutdown.
#include "base/host.h"
#include "base/product.h"
#include "cache/cacheuse.h"
#include "code/encoder.h"
#include "code/keptpool.h"
#include "config.h"
#include "count/counters.h"
#include "count/declines.h"
#include "decide/rules.h"
#include "endrequest.h"
#include "log.h"
#include "notice.h"
#include "preproc.h"
#include "rawdata.h"
#include "response.h"
#include "selfcheck.h"
#include "settings/applyconfig.h"
#include "settings/settings.h"
#include "worker.h"

#define FILTER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The configuration file, tarvex.cfg in the module directory, watched by the configuration
// service for the life of the filter.
char ConfigPath[FILE_PATH_SIZE];

// The module directory: the directory of the filter library file, ending in '/'.
char FilterDirectory[FILE_PATH_SIZE];

}  // namespace

FILTER_EXPORT BOOL GetFilterVersion(HTTP_FILTER_VERSION* version) {
    int located = ModuleDirectory(reinterpret_cast<const void*>(&GetFilterVersion), FilterDirectory,
                                  sizeof(FilterDirectory));
    if (!located) StrCopyN(FilterDirectory, "./", sizeof(FilterDirectory));
    char logPath[FILE_PATH_SIZE];
    StrFormat(logPath, sizeof(logPath), "%sdebug-%s.log", FilterDirectory, FILE_STEM);
    // The debug log file stays off until the configuration asks for it.
    CoreInit(logPath,
             DEBUG_VERBOSE | DEBUG_APPEND | DEBUG_NO_MSGBOX | DEBUG_DAILY | DEBUG_ERRORLOG);
    MemInit(MEM_NO_LIMIT, 0);
    ThreadSupportStart();
    CreateActivityLog();
    char messageFile[FILE_PATH_SIZE];
    if (StrFormat(messageFile, sizeof(messageFile), "%selmsg.so", FilterDirectory) < 0) {
        messageFile[0] = '\0';  // problems then reach the debug log and standard error only
    }
    SetNoticeSource(PRODUCT_NAME, messageFile);
    if (!located) {
        ReportProblem(EVENT_ERROR,
                      "The filter's directory cannot be found or is too long; its "
                      "files are looked for in the working directory");
    }
    DebugPrint("%s Version %s (%s)\n", PRODUCT_NAME, PRODUCT_VERSION, BUILD_KIND);
    RunSelfCheck();
    MutexCreate(&RulesLock);
    // The activity log stays off until the configuration switches it on.
    SetActivityLogEnabled(0);
    char logDirectory[FILE_PATH_SIZE];
    if (StrFormat(logDirectory, sizeof(logDirectory), "%slog-%s/", FilterDirectory, FILE_STEM) <
        0) {
        logDirectory[0] = '\0';  // a cut directory would be another one: no log
    }
    SetActivityLogDirectory(logDirectory);
    SetActivityLogWriteThrough(1);
    RegisterEncoders();
    ResetDeclineCounts();
    // The connection counters start from zero with every start of the filter, as the usage
    // counters of the encoders do.
    CurrentConnections.store(0);
    MaximumConnections.store(0);
    CurrentMemory.store(0);
    MaximumMemory.store(0);
    ResetFilterSettings();
    if (!StartResponseCache()) {
        ReportProblem(EVENT_ERROR,
                      "No memory for the response cache; responses are compressed "
                      "every time");
    }
    AddRule(RULE_TYPE_MIME, "text/*", "", RULE_ACTION_ALLOW);
    int named = StrFormat(ConfigPath, sizeof(ConfigPath), "%s%s.cfg", FilterDirectory, FILE_STEM);
    InitWorker(FilterDirectory, FILE_STEM, PRODUCT_NAME, StrAtoF(PRODUCT_VERSION));
    // Reads the configuration file once now, then watches it.
    char versionLine[128];
    StrFormat(versionLine, sizeof(versionLine), "%s Version %s (%s)\n", PRODUCT_NAME,
              PRODUCT_VERSION, BUILD_KIND);
    if (named >= 0) {
        StartConfigService(FilterDirectory, ConfigPath, ApplyFilterConfig, versionLine);
    } else {
        // A cut name would read another file.
        ReportProblem(EVENT_ERROR,
                      "The filter's directory is too long to name its configuration "
                      "file; the defaults stay in force [%s]",
                      FilterDirectory);
    }
    WriteActivityLog("%s v%s (%s) started", PRODUCT_NAME, PRODUCT_VERSION, BUILD_KIND);

    version->dwFilterVersion = HTTP_FILTER_REVISION;
    version->dwFlags = SF_NOTIFY_ORDER_HIGH | FILTER_NOTIFICATIONS;
    StrFormat(version->lpszFilterDesc, sizeof(version->lpszFilterDesc), "Quorlane %s Filter (v%s)",
              PRODUCT_NAME, PRODUCT_VERSION);
    return TRUE;
}

FILTER_EXPORT DWORD HttpFilterProc(HTTP_FILTER_CONTEXT* pfc, DWORD notificationType,
                                   void* notification) {
    switch (notificationType) {
        case SF_NOTIFY_PREPROC_HEADERS:
            return OnPreprocHeaders(pfc, static_cast<HTTP_FILTER_PREPROC_HEADERS*>(notification));
        case SF_NOTIFY_SEND_RESPONSE:
            return OnSendResponse(pfc, static_cast<HTTP_FILTER_SEND_RESPONSE*>(notification));
        case SF_NOTIFY_SEND_RAW_DATA:
            return OnSendRawData(pfc, static_cast<HTTP_FILTER_RAW_DATA*>(notification));
        case SF_NOTIFY_END_OF_REQUEST:
            return OnEndOfRequest(pfc);
        default:
            REQUEST_DEBUG("%.8X: Unknown notification type (%d : %.8X)\n", RequestId(pfc),
                          static_cast<int>(notificationType), notificationType);
            return SF_STATUS_REQ_NEXT_NOTIFICATION;
    }
}

FILTER_EXPORT BOOL TerminateFilter(DWORD) {
    MutexLock(RulesLock, -1, __FILE__, __LINE__);
    ClearRules();
    MutexUnlock(RulesLock);
    DebugPrint("Shutdown requested\n");
    for (int32_t index = 0; index < ENCODER_NONE; index++) {
        const EncoderRecord& encoder = EncoderTable[index];
        WriteActivityLog(
            "Overall Usage for %s: Files=%lld  InBytes=%lld  OutBytes=%lld  TimeMS=[%lld]",
            encoder.name, static_cast<long long>(encoder.Files.load()),
            static_cast<long long>(encoder.InBytes.load()),
            static_cast<long long>(encoder.OutBytes.load()),
            static_cast<long long>(encoder.TimeMS.load()));
    }
    ResponseCacheStats cache;
    GetFilterCacheStats(&cache);
    WriteActivityLog("Response cache: Hits=%lld  Stores=%lld  Recompressed=%lld  SavedBytes=%lld",
                     static_cast<long long>(cache.hits), static_cast<long long>(cache.stores),
                     static_cast<long long>(cache.replaced), static_cast<long long>(cache.saved));
    WriteActivityLog("%s v%s (%s) shut down", PRODUCT_NAME, PRODUCT_VERSION, BUILD_KIND);
    StopConfigService();
    // A reload that landed after the first clearing rebuilt the list; free it too.
    MutexLock(RulesLock, -1, __FILE__, __LINE__);
    ClearRules();
    MutexUnlock(RulesLock);
    StopWorker();
    StopResponseCache();
    // Host threads may outlive the filter; the coder state kept for them goes now.
    KeptPoolsRelease();
    MutexClose(&RulesLock);
    DestroyActivityLog();
    ThreadSupportStop();
    MemShutdown();
    CoreShutdown();
    return TRUE;
}
