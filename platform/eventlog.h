// The event log: the Application log of this machine, one text file in the
// system root (SystemPath("eventlog/Application.log")), one line per record:
//
//     2026-12-15T14:07:09+01:00<TAB>Information<TAB>Tarvex<TAB>0x20000001<TAB>text
//
// local time in ISO 8601 with its offset, the type word, the source, the
// event identifier in hexadecimal and the text, in which '\', tab, CR and LF
// are written as \\, \t, \r and \n so that a record is always one line. Each
// record is appended with one write to a file opened for appending, so
// records of concurrent writers (threads or processes) never interleave. Each
// record also goes to syslog(3) (facility user).
//
// A source can report only once it is registered in the registry: the key
// EventSourceKeyPath(source) below HKEY_LOCAL_MACHINE
// ("SYSTEM\CurrentControlSet\Services\Eventlog\Application\<source>") with the string value
// "EventMessageFile" (the message module) and the 32-bit value "TypesSupported" (the event types it
// may report, ORed).
//
// The message module is a shared object that exports
//     extern "C" const char* EventMessageText(uint32_t eventId);
// giving the message of an identifier with insertion marks %1 to %99, or null.
// The record's text is that message with the insertion strings put in; when
// the module cannot be loaded or does not know the identifier, the text is
// the insertion strings joined by blanks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

enum class EventType : uint16_t {
    Error = 1,
    Warning = 2,
    Information = 4,
    AuditSuccess = 8,
    AuditFailure = 16,
};

// The registry key of a source below HKEY_LOCAL_MACHINE.
std::string EventSourceKeyPath(const std::string& source);

// The Application log file (empty when there is no system root).
std::string EventLogPath();

// The name of the function a message module exports.
inline constexpr const char* kEventMessageFunction = "EventMessageText";
typedef const char* (*EventMessageFunction)(uint32_t eventId);

// A registered source. Destroying it deregisters it and unloads its message
// module. Reports of one source may come from several threads at once.
class EventSource {
public:
    // Registers the source: nullptr and *error (ENOENT when the registry key
    // or one of its two values is missing, EINVAL for an empty name) when it
    // cannot.
    static std::unique_ptr<EventSource> Register(const std::string& source, int* error = nullptr);
    ~EventSource();
    EventSource(const EventSource&) = delete;
    EventSource& operator=(const EventSource&) = delete;

    // Appends one record. 0 on success; EINVAL when the type is not one the
    // source supports; an errno value when the log cannot be written.
    int Report(EventType type, uint16_t category, uint32_t eventId,
               const std::vector<std::string>& strings);

private:
    EventSource(std::string source, uint32_t types, void* module);
    std::string Render(uint32_t eventId, const std::vector<std::string>& strings) const;

    std::string source_;
    uint32_t types_;
    void* module_;  // the loaded message module, or null
};

// One record read back from the log, texts unescaped.
struct EventRecord {
    std::string time;
    std::string type;
    std::string source;
    uint32_t eventId = 0;
    std::string text;
};

// Reads every record of the Application log in order. False when the file
// cannot be read or holds a line that is not a record; a missing file is an
// empty log.
bool ReadEventLog(std::vector<EventRecord>* records);

}  // namespace platform
