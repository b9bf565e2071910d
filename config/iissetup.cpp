#include "iissetup.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include "basalt.h"

namespace svc = platform::service;

namespace {

constexpr const char* kWebServiceRoot = "IIS://localhost/W3SVC";
constexpr const char* kFilterListClass = "IISFilters";
constexpr const char* kFilterListName = "Filters";
constexpr const char* kFilterClass = "IISFilter";
constexpr const char* kFilterPathProperty = "FilterPath";
constexpr const char* kLoadOrderProperty = "FilterLoadOrder";
constexpr const char* kWebServiceName = "W3SVC";

// Names, paths and the load order: at most 319 characters.
constexpr int kTextSize = 320;

// One use of the metabase: a connection with the root open and, once
// opened, the filter list.
struct FilterList {
    MetabaseConnection* connection = nullptr;
    MetabaseNode* list = nullptr;
};

// Opens the root and the filter list. With announce the debug line "W3SVC
// open" follows the opened root. 1 when both are open.
int OpenFilterList(FilterList* session, int announce) {
    MetabaseCreate(&session->connection);
    MetabaseSetVerbose(session->connection, 1);
    if (!MetabaseOpenRoot(session->connection, kWebServiceRoot)) return 0;
    if (announce) DebugPrint("W3SVC open\n");
    return MetabaseGetChild(session->connection, &session->list, nullptr, kFilterListClass,
                            kFilterListName);
}

void CloseFilterList(FilterList* session) {
    if (session->connection == nullptr) return;
    MetabaseFreeNode(session->connection, &session->list);
    MetabaseCloseRoot(session->connection);
}

// Enumerates every child of the filter list, one debug line each, and tells
// whether one of them is named filterName. -1 when the enumeration cannot be
// started.
int FindFilter(FilterList* session, const char* filterName) {
    if (!MetabaseStartEnum(session->connection, session->list)) return -1;
    int found = 0;
    char name[kTextSize];
    char className[kTextSize];
    while (MetabaseNextChild(session->connection, session->list, name, sizeof name, className,
                             sizeof className)) {
        DebugPrint("Path [%s] Interface [%s]\n", name, className);
        if (StrEqualNoCase(name, filterName)) found = 1;
    }
    MetabaseEndEnum(session->connection, session->list);
    return found;
}

// Reads the load order. A text that fills the whole buffer may have been cut
// short; *whole is 0 then, and the order must not be written back.
int ReadLoadOrder(FilterList* session, char* order, int* whole) {
    int read =
        MetabaseGetString(session->connection, session->list, kLoadOrderProperty, order, kTextSize);
    *whole = StrLength(order) < kTextSize - 1;
    return read;
}

void WriteLoadOrder(FilterList* session, const char* order) {
    MetabaseSetString(session->connection, session->list, kLoadOrderProperty, order);
}

// The load order with filterName added at position, or 0 when the result
// would not fit (the order then stays as it is).
int ExtendLoadOrder(const char* order, const char* filterName, FilterPosition position,
                    char* extended) {
    if (order[0] == '\0') return StrCopyN(extended, filterName, kTextSize);
    if (position == FILTER_POSITION_END) {
        return StrFormat(extended, kTextSize, "%s,%s", order, filterName) >= 0;
    }
    return StrFormat(extended, kTextSize, "%s,%s", filterName, order) >= 0;
}

// Removes the first entry equal to filterName (blanks around it aside, as the
// web server reads the order) with the comma that follows it, or, for the
// last entry, with the comma before it. 0 when no entry matches.
int CutFromLoadOrder(char* order, const char* filterName) {
    const size_t nameLength = static_cast<size_t>(StrLength(filterName));
    char* const end = order + StrLength(order);
    const char* member = nullptr;
    size_t length = 0;
    for (const char* cursor = order; StrNextListMember(&cursor, end, &member, &length);) {
        if (length != nameLength || !StrEqualNoCaseN(member, filterName, length)) continue;
        char* from = order + (member - order);
        char* to = order + (cursor - order);  // the comma after the entry, or the end
        if (to < end) {
            ++to;
        } else {
            while (from > order && (from[-1] == ' ' || from[-1] == '\t')) --from;
            if (from > order) --from;  // the comma before the last entry
        }
        std::copy(to, end + 1, from);
        return 1;
    }
    return 0;
}

}  // namespace

int IsMetabaseAvailable() {
    MetabaseConnection* connection = nullptr;
    MetabaseCreate(&connection);
    MetabaseSetVerbose(connection, 1);
    int available = MetabaseOpenRoot(connection, kWebServiceRoot);
    MetabaseCloseRoot(connection);
    MetabaseFree(&connection);
    return available;
}

int IsFilterRegistered(const char* filterName) {
    BASALT_CHECK(filterName);
    FilterList session;
    int registered = 0;
    if (OpenFilterList(&session, 0)) registered = FindFilter(&session, filterName) == 1;
    CloseFilterList(&session);
    MetabaseFree(&session.connection);
    return registered;
}

int AddFilterToMetabase(const char* filterName, const char* filterFile, FilterPosition position) {
    BASALT_CHECK(filterName);
    BASALT_CHECK(filterFile);
    DebugPrint("Adding entry to MetaBase...\n");
    FilterList session;
    int result = 0;
    char filterPath[kTextSize];
    if (!ModuleDirectory(nullptr, filterPath, sizeof filterPath) ||
        !StrCopyN(filterPath + StrLength(filterPath), filterFile,
                  kTextSize - StrLength(filterPath))) {
        // A cut path would name another file: register nothing.
        DebugPrint("Unable to form the filter path for [%s]\n", filterFile);
    } else if (OpenFilterList(&session, 1)) {
        if (FindFilter(&session, filterName) == 1) {
            result = 1;
        } else {
            MetabaseNode* entry = nullptr;
            if (MetabaseCreateChild(session.connection, &entry, session.list, kFilterClass,
                                    filterName)) {
                MetabaseSetString(session.connection, entry, kFilterPathProperty, filterPath);
                MetabaseFreeNode(session.connection, &entry);
                char order[kTextSize];
                int whole = 0;
                const char* listed = nullptr;
                if (!ReadLoadOrder(&session, order, &whole)) {
                    WriteLoadOrder(&session, filterName);
                } else if (!StrFindNoCase(order, filterName, &listed)) {
                    char extended[kTextSize];
                    if (whole && ExtendLoadOrder(order, filterName, position, extended)) {
                        WriteLoadOrder(&session, extended);
                    } else {
                        DebugPrint("Load order too long to add [%s]\n", filterName);
                    }
                }
                result = 1;
            }
        }
    }
    CloseFilterList(&session);
    DebugPrint("MetaBase complete (%d)...\n", result);
    MetabaseFree(&session.connection);
    return result;
}

int RemoveFilterFromMetabase(const char* filterName) {
    BASALT_CHECK(filterName);
    DebugPrint("Removing entry to MetaBase...\n");
    FilterList session;
    int result = 0;
    if (OpenFilterList(&session, 1)) {
        if (FindFilter(&session, filterName) != 1) {
            result = 1;
        } else if (MetabaseDeleteChild(session.connection, session.list, kFilterClass,
                                       filterName)) {
            char order[kTextSize];
            int whole = 0;
            if (ReadLoadOrder(&session, order, &whole) && CutFromLoadOrder(order, filterName)) {
                if (whole) {
                    WriteLoadOrder(&session, order);
                } else {
                    DebugPrint("Load order too long to remove [%s]\n", filterName);
                }
            }
            result = 1;
        }
    }
    CloseFilterList(&session);
    DebugPrint("MetaBase complete (%d)...\n", result);
    MetabaseFree(&session.connection);
    return result;
}

int RunServiceCommand(const char* serviceName, ServiceCommand command, svc::State pendingState,
                      svc::State finalState) {
    BASALT_CHECK(serviceName);
    svc::Manager manager;
    svc::ErrorCode error =
        svc::OpenManager("", svc::kActiveDatabase, svc::kManagerAllAccess, &manager);
    if (error != svc::kOk) {
        DebugPrint("Unable to open SC Manager [%s] (%d: %.8X)\n", serviceName,
                   static_cast<int>(error), error);
        return 0;
    }
    svc::Service service;
    error = svc::OpenService(manager, serviceName, svc::kServiceAllAccess, &service);
    if (error != svc::kOk) {
        DebugPrint("Unable to open service [%s] (%d: %.8X)\n", serviceName, static_cast<int>(error),
                   error);
        return 0;
    }
    error =
        command == SERVICE_COMMAND_START ? svc::Start(service) : svc::ControlStop(service, nullptr);
    if (error != svc::kOk) {
        DebugPrint("Unable to issue command to [%s]\n", serviceName);
        return 0;
    }
    svc::Status status;
    if (svc::QueryStatus(service, &status) != svc::kOk) return 0;

    using Clock = std::chrono::steady_clock;
    int64_t lastCheckPoint = -1;  // the first check point always counts as progress
    Clock::time_point progressAt = Clock::now();
    for (;;) {
        DebugPrint("State [%d]\n", static_cast<int>(status.state));
        if (status.state != pendingState) break;
        if (static_cast<int64_t>(status.checkPoint) > lastCheckPoint) {
            lastCheckPoint = status.checkPoint;
            progressAt = Clock::now();
        } else if (Clock::now() - progressAt > std::chrono::milliseconds(status.waitHintMs)) {
            DebugPrint("Progress stalled on restart [%s]\n", serviceName);
            break;
        }
        uint32_t pause = std::clamp<uint32_t>(status.waitHintMs / 10, 1000, 10000);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        if (svc::QueryStatus(service, &status) != svc::kOk) return 0;
    }
    return status.state == finalState ? 1 : 0;
}

int StartWebServer() {
    return RunServiceCommand(kWebServiceName, SERVICE_COMMAND_START, svc::State::kStartPending,
                             svc::State::kRunning);
}

int StopWebServer() {
    return RunServiceCommand(kWebServiceName, SERVICE_COMMAND_STOP, svc::State::kStopPending,
                             svc::State::kStopped);
}

void RestartWebServer() {
    if (!StopWebServer()) return;
    DebugPrint("Server stopped successfully\n");
    if (StartWebServer()) DebugPrint("Server started successfully\n");
}
