// The three exports of the filter library: start-up, notification dispatch and shutdown.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "context.h"
#include "encoder.h"
#include "endrequest.h"
#include "preproc.h"
#include "rawdata.h"
#include "response.h"
#include "rules.h"
#include "selfcheck.h"
#include "settings.h"

#define FILTER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The configuration file, tarvex.cfg in the module directory; read by the configuration service.
char ConfigPath[FILE_PATH_SIZE];

}  // namespace

FILTER_EXPORT BOOL GetFilterVersion(HTTP_FILTER_VERSION* version) {
    if (!ModuleDirectory(reinterpret_cast<const void*>(&GetFilterVersion), FilterDirectory,
                         sizeof(FilterDirectory))) {
        StrCopyN(FilterDirectory, "./", sizeof(FilterDirectory));
    }
    char logPath[FILE_PATH_SIZE];
    StrFormat(logPath, sizeof(logPath), "%sdebug-%s.log", FilterDirectory, FILE_STEM);
    // The debug log file stays off until the configuration asks for it.
    CoreInit(logPath,
             DEBUG_VERBOSE | DEBUG_APPEND | DEBUG_NO_MSGBOX | DEBUG_DAILY | DEBUG_ERRORLOG);
    MemInit(MEM_NO_LIMIT, 0);
    ThreadSupportStart();
    // The activity log is created here once it runs in the filter.
    DebugPrint("%s Version %s (%s)\n", PRODUCT_NAME, PRODUCT_VERSION, BUILD_KIND);
    RunSelfCheck();
    MutexCreate(&RulesLock);
    // The activity log is set up here (off, directory log-tarvex below the module directory).
    RegisterEncoders();
    // The connection counters start from zero with every start of the filter, as the usage
    // counters of the encoders do.
    CurrentConnections.store(0);
    MaximumConnections.store(0);
    CurrentMemory.store(0);
    MaximumMemory.store(0);
    ResetFilterSettings();
    AddRule(RULE_TYPE_MIME, "text/*", "", RULE_ACTION_ALLOW);
    StrFormat(ConfigPath, sizeof(ConfigPath), "%s%s.cfg", FilterDirectory, FILE_STEM);
    // The background worker is prepared and the configuration service started (reading
    // ConfigPath once, then watching it) here, and the activity log's start line written.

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
    // The usage summary (one line per coding but "none") and the shut-down line go to the
    // activity log here; then the configuration service and the background worker stop.
    MutexClose(&RulesLock);
    // The activity log is closed here.
    ThreadSupportStop();
    MemShutdown();
    CoreShutdown();
    return TRUE;
}
