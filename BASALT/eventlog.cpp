/*
 * Formats caller messages into one buffer held by the log and hands them to a platform event
 * source. Opening needs both stored names, writes them to the registry and only then obtains the
 * source. The source pointer doubles as the open flag: reporting refuses while it is null, and
 * closing resets it. Results are 1 or 0, with the platform's zero-for-success turned round.
 */
#include "eventlog.h"

#include <cstdarg>
#include <cstdio>

#include "../platform/eventlog.h"
#include "memory.h"
#include "registry.h"
#include "str.h"

struct EventLog {
    int32_t quiet;                  // always 0
    platform::EventSource* source;  // the registered source, NULL while closed
    char sourceName[EVENT_SOURCE_SIZE];
    char messageFile[EVENT_MESSAGE_FILE_SIZE];
    char* text;  // EVENT_TEXT_SIZE bytes: the text of the entry being reported
};

namespace {

// Error, warning, information, audit success and audit failure.
constexpr int32_t kTypesSupported = 31;
// Ample for the longest key: 55 characters of fixed prefix, a 79-character name, the closing
// backslash and the terminator make 136.
constexpr int kKeyPathSize = 320;

}  // namespace

int EventLogCreate(EventLog** log) {
    BASALT_CHECK(log);
    *log = static_cast<EventLog*>(MEM_ALLOC(sizeof(EventLog)));
    (*log)->text = static_cast<char*>(MEM_ALLOC(EVENT_TEXT_SIZE));
    return 1;
}

int EventLogSetSource(EventLog* log, const char* name) {
    BASALT_CHECK(log);
    BASALT_CHECK(name);
    StrCopyN(log->sourceName, name, EVENT_SOURCE_SIZE);
    return 1;
}

int EventLogSetMessageFile(EventLog* log, const char* path) {
    BASALT_CHECK(log);
    BASALT_CHECK(path);
    // A cut path would register a file that does not exist.
    if (StrCopyN(log->messageFile, path, EVENT_MESSAGE_FILE_SIZE)) return 1;
    // The emptied path makes a later EventLogOpen return 0 before it touches the registry.
    log->messageFile[0] = '\0';
    return 0;
}

int EventLogRegisterSource(EventLog* log) {
    BASALT_CHECK(log);
    char path[kKeyPathSize];
    StrFormat(path, sizeof(path),
              "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\%s\\", log->sourceName);
    RegistryKey* key = nullptr;
    if (RegKeyExists(REG_ROOT_LOCAL_MACHINE, path)) {
        if (!RegKeyOpen(&key, REG_ROOT_LOCAL_MACHINE, path)) {
            DebugPrint("Unable to open registry path [%s]\n", path);
            return 0;
        }
    } else if (!RegKeyCreate(&key, REG_ROOT_LOCAL_MACHINE, path)) {
        DebugPrint("Unable to create registry path [%s]\n", path);
        return 0;
    }
    int written = RegSetString(key, "EventMessageFile", log->messageFile);
    // The call stands left of && so that the second value is attempted even when the first failed.
    written = RegSetInt32(key, "TypesSupported", kTypesSupported) && written;
    RegKeyClose(&key);
    return written;
}

int EventLogOpen(EventLog* log) {
    BASALT_CHECK(log);
    if (log->sourceName[0] == '\0' || log->messageFile[0] == '\0') return 0;
    // Reopening drops the previous source first, so its pointer is not overwritten and leaked. If
    // registration then fails, the log stays closed.
    EventLogClose(log);
    if (!EventLogRegisterSource(log)) return 0;
    // release() hands ownership to the log; EventLogClose deletes the object.
    log->source = platform::EventSource::Register(log->sourceName).release();
    return log->source != nullptr ? 1 : 0;
}

int EventLogReport(EventLog* log, int type, const char* format, ...) {
    BASALT_CHECK(log);
    BASALT_CHECK(format);
    if (log->source == nullptr) return 0;
    platform::EventType eventType;
    switch (type) {
        case EVENT_ERROR:
            eventType = platform::EventType::Error;
            break;
        case EVENT_WARNING:
            eventType = platform::EventType::Warning;
            break;
        case EVENT_INFORMATION:
            eventType = platform::EventType::Information;
            break;
        default:
            return 0;
    }
    va_list args;
    va_start(args, format);
    // Each report overwrites the shared buffer; a 1500-character message keeps its first 1023
    // characters.
    vsnprintf(log->text, EVENT_TEXT_SIZE, format, args);
    va_end(args);
    return log->source->Report(eventType, 0, EVENT_MESSAGE_ID, {log->text}) == 0 ? 1 : 0;
}

void EventLogClose(EventLog* log) {
    BASALT_CHECK(log);
    delete log->source;
    // Makes a second close harmless, since deleting a null pointer does nothing.
    log->source = nullptr;
}

void EventLogDestroy(EventLog** log) {
    BASALT_CHECK(log);
    if (*log == nullptr) return;
    EventLogClose(*log);
    // The text goes first because its pointer lives in the record freed next.
    MEM_FREE((*log)->text, EVENT_TEXT_SIZE);
    MEM_FREE(*log, sizeof(EventLog));
}
