/*
 * Keeps an event log as a text file of tab-separated lines, copies each event to syslog and reads
 * the file back into records. A source is first looked up in the registry, which supplies its
 * message module and the mask of event types it may report. A report then passes the mask, has its
 * text rendered through the module, and is escaped and appended as one line. Reading can split on
 * raw tabs and line feeds because escaping leaves neither inside a field, so the two escape
 * functions must stay exact inverses.
 */
#include "eventlog.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "registry.h"
#include "sysroot.h"

namespace platform {

namespace {

// Writes '\', tab, CR and LF as two-character escapes.
std::string Escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            // The backslash itself is escaped so that a literal backslash followed by "t" in the
            // text does not read back as a tab.
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Reverses Escape. A lone backslash at the end or an unknown letter after one gives false, and out
// then holds only the part decoded so far.
bool Unescape(const std::string& text, std::string* out) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            *out += text[i];
            continue;
        }
        if (++i >= text.size()) return false;
        switch (text[i]) {
            case '\\':
                *out += '\\';
                break;
            case 't':
                *out += '\t';
                break;
            case 'r':
                *out += '\r';
                break;
            case 'n':
                *out += '\n';
                break;
            default:
                return false;
        }
    }
    return true;
}

// Local time in ISO 8601 with the zone offset, "2026-12-15T14:07:09+01:00".
std::string LocalTimeStamp() {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char stamp[40];
    // One byte of the buffer is held back for the colon inserted below.
    size_t n = strftime(stamp, sizeof(stamp) - 1, "%Y-%m-%dT%H:%M:%S%z", &local);
    // strftime returns 0 when the result does not fit; the check also keeps the offsets below from
    // going before the start of the buffer.
    if (n < 5) return std::string(stamp, n);
    // "+0100" becomes "+01:00".
    std::memmove(stamp + n - 1, stamp + n - 2, 2);
    // With "2026-12-15T14:07:09+0100" n is 24: the minutes move from 22 and 23 to 23 and 24, the
    // colon goes to 22, and the length becomes 25. No terminator is needed, since the string is
    // built from a length.
    stamp[n - 2] = ':';
    return std::string(stamp, n + 1);
}

int SyslogPriority(EventType type) {
    switch (type) {
        case EventType::Error:
            return LOG_ERR;
        case EventType::Warning:
            return LOG_WARNING;
        case EventType::AuditFailure:
            return LOG_NOTICE;
        default:
            return LOG_INFO;
    }
}

// Appends line with a single write; a short write is a failure (the record
// would be incomplete), never followed by a second write that could land
// behind another writer's record.
int AppendRecord(const std::string& line) {
    const std::string path = EventLogPath();
    if (path.empty()) return EACCES;
    // A failure here is not examined: if the directory is really absent, the open below fails and
    // supplies the error code.
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    // O_APPEND puts each write at the current end of the file, so several writers do not overwrite
    // each other's records.
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    ssize_t written;
    do {
        written = write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    // errno is read before close, which may change it; a close error counts only when the write
    // itself succeeded.
    int result = written == static_cast<ssize_t>(line.size()) ? 0 : (written < 0 ? errno : EIO);
    if (close(fd) != 0 && result == 0) result = errno;
    return result;
}

// The word in a record's type field.
const char* EventTypeWord(EventType type) {
    switch (type) {
        case EventType::Error:
            return "Error";
        case EventType::Warning:
            return "Warning";
        case EventType::Information:
            return "Information";
        case EventType::AuditSuccess:
            return "AuditSuccess";
        case EventType::AuditFailure:
            return "AuditFailure";
    }
    return "Unknown";
}

}  // namespace

std::string EventSourceKeyPath(const std::string& source) {
    return "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\" + source;
}

std::string EventLogPath() {
    return SystemPath("eventlog/Application.log");
}

std::unique_ptr<EventSource> EventSource::Register(const std::string& source, int* error) {
    int result = 0;
    std::unique_ptr<EventSource> opened;
    // A backslash separates registry keys, so a name containing one would address a key below
    // another source.
    if (source.empty() || source.find('\\') != std::string::npos) {
        result = EINVAL;
    } else if (auto key = RegistryKey::Open(RegistryRoot::LocalMachine, EventSourceKeyPath(source),
                                            &result)) {
        RegistryValue messageFile;
        RegistryValue types;
        result = key->Get("EventMessageFile", &messageFile);
        if (result == 0) result = key->Get("TypesSupported", &types);
        if (result == 0 && (messageFile.type != RegistryValue::Type::String ||
                            types.type != RegistryValue::Type::Dword)) {
            // A value of the wrong type is treated like a missing one.
            result = ENOENT;
        }
        if (result == 0) {
            // The messages are only looked up; a module that does not load
            // leaves the texts unformatted, as a viewer would show them.
            void* module = dlopen(messageFile.text.c_str(), RTLD_NOW | RTLD_LOCAL);
            opened.reset(new EventSource(source, types.number, module));
        }
    }
    if (error != nullptr) *error = result;
    return opened;
}

EventSource::EventSource(std::string source, uint32_t types, void* module)
    : source_(std::move(source)), types_(types), module_(module) {}

EventSource::~EventSource() {
    if (module_ != nullptr) dlclose(module_);
}

// Expands the module's message for the event; without a module, lookup function or message, the
// strings are joined with spaces instead. Inserted text is not scanned again, so a "%1" inside a
// string stays as it is.
std::string EventSource::Render(uint32_t eventId, const std::vector<std::string>& strings) const {
    const char* message = nullptr;
    if (module_ != nullptr) {
        auto lookup = reinterpret_cast<EventMessageFunction>(dlsym(module_, kEventMessageFunction));
        if (lookup != nullptr) message = lookup(eventId);
    }
    std::string text;
    if (message == nullptr) {
        for (const std::string& insertion : strings) {
            if (!text.empty()) text += ' ';
            text += insertion;
        }
        return text;
    }
    for (const char* p = message; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] >= '1' && p[1] <= '9') {
            size_t number = static_cast<size_t>(p[1] - '0');
            // A second digit always belongs to the number: "%12" means string 12, never string 1
            // followed by "2".
            if (p[2] >= '0' && p[2] <= '9') {
                number = number * 10 + static_cast<size_t>(p[2] - '0');
                ++p;
            }
            ++p;
            // Strings count from 1; a number beyond the last one inserts nothing.
            if (number <= strings.size()) text += strings[number - 1];
        } else {
            text += *p;
        }
    }
    return text;
}

int EventSource::Report(EventType type, uint16_t /*category: one only*/, uint32_t eventId,
                        const std::vector<std::string>& strings) {
    // A type outside the registered mask reaches neither the file nor syslog.
    if ((types_ & static_cast<uint32_t>(type)) == 0) return EINVAL;
    const std::string text = Render(eventId, strings);
    char id[16];
    std::snprintf(id, sizeof(id), "0x%08X", eventId);
    const std::string line = LocalTimeStamp() + "\t" + EventTypeWord(type) + "\t" +
                             Escape(source_) + "\t" + id + "\t" + Escape(text) + "\n";
    int result = AppendRecord(line);
    // Syslog gets the event even when the file could not be written; the return value tells only
    // of the file.
    syslog(LOG_USER | SyslogPriority(type), "%s: %s", source_.c_str(), Escape(text).c_str());
    return result;
}

// A log file that does not exist counts as an empty log. On a malformed line the result is false,
// and the records before it remain in the vector.
bool ReadEventLog(std::vector<EventRecord>* records) {
    records->clear();
    const std::string path = EventLogPath();
    std::error_code error;
    if (path.empty()) return false;
    if (!std::filesystem::exists(path, error)) return true;
    std::string content;
    if (!ReadWholeFile(path, &content)) return false;
    size_t position = 0;
    while (position < content.size()) {
        size_t end = content.find('\n', position);
        if (end == std::string::npos) return false;  // a record always ends its line
        std::string line = content.substr(position, end - position);
        position = end + 1;
        std::string fields[5];
        size_t start = 0;
        for (int i = 0; i < 5; ++i) {
            // The first four fields each end at a tab; the fifth takes the rest of the line.
            size_t tab = i < 4 ? line.find('\t', start) : line.size();
            if (tab == std::string::npos) return false;
            fields[i] = line.substr(start, tab - start);
            start = tab + 1;
        }
        EventRecord record;
        record.time = fields[0];
        record.type = fields[1];
        char* rest = nullptr;
        record.eventId = static_cast<uint32_t>(std::strtoul(fields[3].c_str(), &rest, 16));
        // Base 16 accepts the "0x" prefix that Report writes; characters left over after the
        // number make the record malformed.
        if (rest == nullptr || *rest != '\0' || !Unescape(fields[2], &record.source) ||
            !Unescape(fields[4], &record.text)) {
            return false;
        }
        records->push_back(std::move(record));
    }
    return true;
}

}  // namespace platform
