/*
 * Keeps the services of one machine in a text file and registers, starts, stops and queries them
 * there. The operations on a service hand a lambda to WithDatabase, which locks and parses the
 * file, runs the lambda and saves the records when it set the changed flag. Nothing stays in
 * memory between calls, so controllers and services in separate processes meet through that file.
 * The stored status is only the last one written; EffectiveStatus checks it against the live
 * process. Start saves the record before it lets the new process go on, so the service finds
 * itself recorded when it calls ReportStatus.
 */
#include "service.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "process.h"
#include "sysroot.h"

extern char** environ;

// Database file format, '#' starts a comment line:
//   [W3SVC]                        a service, by name
//   Directory = /srv/site          working directory
//   Argument = /opt/bin/w3svc      the command line, one line per argument
//   State = 4                      the last known status and, while it is
//   CheckPoint = 0                 not stopped, the process (id and start
//   WaitHint = 0                   time in clock ticks after boot, from
//   ProcessId = 1234               /proc/<pid>/stat)
//   ProcessStart = 567890

namespace platform::service {

namespace {

constexpr size_t kMaxServiceName = 80;

struct Record {
    std::string name;
    std::string directory;
    std::vector<std::string> commandLine;
    State state = State::kStopped;
    uint32_t checkPoint = 0;
    uint32_t waitHintMs = 0;
    int processId = 0;
    uint64_t processStart = 0;
};

using Database = std::vector<Record>;

// The name stands between brackets in the database and becomes part of the log file name, so ']',
// '/' and line breaks must stay out. The spelled-out ranges keep the test independent of the
// locale.
bool IsServiceName(const std::string& name) {
    if (name.empty() || name.size() > kMaxServiceName) return false;
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '.' || c == '-';
        if (!ok) return false;
    }
    return name != "." && name != "..";
}

// Texts stored one per line: no line breaks or other control characters.
bool IsLineText(const std::string& text) {
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7F) return false;
    }
    return true;
}

bool ParseNumber(const std::string& text, uint64_t limit, uint64_t* value) {
    if (text.empty() || text.size() > 20) return false;
    uint64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        if (result > (limit - digit) / 10) return false;
        result = result * 10 + digit;
    }
    *value = result;
    return true;
}

// A process id alone could belong to a later process: with 1234 and 567890 recorded, a new process
// 1234 started at tick 600000 does not match. A recorded start time of 0 means none and must not
// match a StartTime of 0, which ReportStatus treats as a failure.
bool ProcessAlive(const Record& record) {
    return record.processId > 0 && record.processStart != 0 &&
           process::StartTime(record.processId) == record.processStart;
}

// The default Status is stopped with zeros, so a record still saying State = 4 for a dead process
// reads as stopped. The record itself is left alone; its stale lines stay in the file until a
// later change replaces them.
Status EffectiveStatus(const Record& record) {
    Status status;
    if (record.state == State::kStopped || !ProcessAlive(record)) return status;
    status.state = record.state;
    status.checkPoint = record.checkPoint;
    status.waitHintMs = record.waitHintMs;
    status.processId = record.processId;
    return status;
}

void MarkStopped(Record* record) {
    record->state = State::kStopped;
    record->checkPoint = 0;
    record->waitHintMs = 0;
    record->processId = 0;
    record->processStart = 0;
}

// A false return makes ParseDatabase fail as a whole, so an unknown key keeps the database from
// being used, and thus from being rewritten without that line. Argument lines add up in file
// order, while a repeated line for another key replaces the earlier value.
bool ApplyField(Record* record, const std::string& key, const std::string& value) {
    uint64_t number = 0;
    if (key == "Directory") {
        record->directory = value;
    } else if (key == "Argument") {
        record->commandLine.push_back(value);
    } else if (key == "State") {
        if (!ParseNumber(value, 4, &number) || number < 1) return false;
        record->state = static_cast<State>(number);
    } else if (key == "CheckPoint" || key == "WaitHint") {
        if (!ParseNumber(value, UINT32_MAX, &number)) return false;
        (key == "CheckPoint" ? record->checkPoint : record->waitHintMs) =
            static_cast<uint32_t>(number);
    } else if (key == "ProcessId") {
        if (!ParseNumber(value, INT32_MAX, &number)) return false;
        record->processId = static_cast<int>(number);
    } else if (key == "ProcessStart") {
        if (!ParseNumber(value, UINT64_MAX, &record->processStart)) return false;
    } else {
        return false;
    }
    return true;
}

bool ParseDatabase(const std::string& text, Database* database) {
    database->clear();
    for (const std::string& line : StoreLines(text)) {
        if (line[0] == '[') {
            if (line.back() != ']') return false;
            std::string name = line.substr(1, line.size() - 2);
            if (!IsServiceName(name)) return false;
            // FindRecord stops at the first match, so a second section differing only in case
            // could never be reached.
            for (const auto& record : *database) {
                if (EqualNoCase(record.name, name)) return false;
            }
            database->push_back(Record{});
            database->back().name = name;
            continue;
        }
        std::string key;
        std::string value;
        if (database->empty() || !SplitProperty(line, &key, &value)) return false;
        if (!ApplyField(&database->back(), key, value)) return false;
    }
    return true;
}

// Writes the form that ParseDatabase reads. Comments are not part of a Record, so '#' lines added
// by hand vanish at the next change and the header is written anew.
std::string FormatDatabase(const Database& database) {
    std::string out =
        "# Service database ServicesActive. Services are registered by their\n"
        "# programs (for example w3svc --install); the status lines are kept by\n"
        "# the service manager and the services themselves.\n";
    for (const auto& record : database) {
        out += "\n[" + record.name + "]\n";
        out += "Directory = " + record.directory + "\n";
        for (const auto& argument : record.commandLine) out += "Argument = " + argument + "\n";
        out += "State = " + std::to_string(static_cast<uint32_t>(record.state)) + "\n";
        out += "CheckPoint = " + std::to_string(record.checkPoint) + "\n";
        out += "WaitHint = " + std::to_string(record.waitHintMs) + "\n";
        out += "ProcessId = " + std::to_string(record.processId) + "\n";
        out += "ProcessStart = " + std::to_string(record.processStart) + "\n";
    }
    return out;
}

ErrorCode ErrnoCode(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return kFileNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
            return kAccessDenied;
        default:
            return kServiceRequestTimeout;
    }
}

std::string ServicesDirectory() {
    std::string directory = SystemPath("services");
    if (directory.empty()) return {};
    if (mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) return {};
    return directory;
}

// Runs `action` on the database under its lock between processes (separate
// opens of the lock file also exclude threads of one process); a change is
// written back atomically before the lock is released.
ErrorCode WithDatabase(const std::function<ErrorCode(Database*, bool* changed)>& action) {
    const std::string directory = ServicesDirectory();
    if (directory.empty()) return kAccessDenied;
    const std::string path = directory + "/" + kActiveDatabase;
    // The lock is on a file of its own because WriteFileAtomic replaces the database by rename: a
    // lock on the old file would not keep out a process that opens the new one. It is held until
    // this function returns, so an action must not call WithDatabase again; it would wait for its
    // own caller.
    FileLock lock(path + ".lock");
    if (!lock.held()) return kAccessDenied;
    Database database;
    struct stat status;
    // A missing file counts as an empty database, so the first registration creates it. A file
    // that does not parse returns before the action runs and stays on disk unchanged.
    if (stat(path.c_str(), &status) == 0) {
        std::string text;
        if (!ReadWholeFile(path, &text)) return kAccessDenied;
        if (!ParseDatabase(text, &database)) return kInvalidData;
    } else if (errno != ENOENT) {
        return ErrnoCode(errno);
    }
    bool changed = false;
    ErrorCode result = action(&database, &changed);
    // A failed save overrides the action's own result. Start relies on this to leave its process
    // unreleased when the record is not in the file.
    if (changed && !WriteFileAtomic(path, FormatDatabase(database))) return kAccessDenied;
    return result;
}

// The pointer goes into the vector and is valid only until records are added or erased, or the
// action returns.
Record* FindRecord(Database* database, const std::string& name) {
    for (auto& record : *database) {
        if (EqualNoCase(record.name, name)) return &record;
    }
    return nullptr;
}

// Makes the program of a command line absolute: one without '/' is looked up
// in PATH, a relative one is taken against `directory`.
bool ResolveProgram(const std::string& program, const std::string& directory,
                    std::string* resolved) {
    if (program.find('/') != std::string::npos) {
        *resolved = program[0] == '/' ? program : directory + "/" + program;
        return true;
    }
    const char* path = std::getenv("PATH");
    std::istringstream entries(path != nullptr ? path : "/usr/bin:/bin");
    std::string entry;
    while (std::getline(entries, entry, ':')) {
        // An empty PATH entry stands for the current directory, which is what RegisterService
        // passes as directory. With "bin" in PATH and /srv/site as directory, a w3svc found there
        // becomes /srv/site/bin/w3svc.
        std::string candidate = (entry.empty() ? directory : entry) + "/" + program;
        struct stat status;
        if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
            access(candidate.c_str(), X_OK) == 0) {
            *resolved = candidate[0] == '/' ? candidate : directory + "/" + candidate;
            return true;
        }
    }
    return false;
}

process::LaunchPlan PrepareLaunch(const Record& record) {
    process::LaunchPlan launch;
    launch.arguments = record.commandLine;
    launch.directory = record.directory.empty() ? "/" : record.directory;
    launch.outputPath = LogPath(record.name);
    const std::string nameVariable = "TARVEX_SERVICE_NAME=";
    const std::string rootVariable = "TARVEX_SYSTEM_ROOT=";
    for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable) {
        std::string entry = *variable;
        // The controller may itself have been started as a service and carry these variables. Its
        // copies are dropped so that the values appended below are the only ones the new process
        // can find.
        if (entry.rfind(nameVariable, 0) == 0 || entry.rfind(rootVariable, 0) == 0) continue;
        launch.environment.push_back(entry);
    }
    launch.environment.push_back(nameVariable + record.name);
    launch.environment.push_back(rootVariable + SystemRoot());
    return launch;
}

}  // namespace

// Stores the requested rights without judging them; later operations test the bits they need.
// Creating the services directory here lets an unusable system root show early.
ErrorCode OpenManager(const std::string& machine, const std::string& database, uint32_t access,
                      Manager* manager) {
    if (!machine.empty() && machine != "." && !EqualNoCase(machine, "localhost")) {
        return kServerUnavailable;
    }
    if (!database.empty() && !EqualNoCase(database, kActiveDatabase)) {
        return kDatabaseDoesNotExist;
    }
    if (ServicesDirectory().empty()) return kAccessDenied;
    manager->access = access;
    return kOk;
}

// The handle gets the name as registered but no record: later calls look the name up again and
// return kDoesNotExist if the service was deleted meanwhile.
ErrorCode OpenService(const Manager&, const std::string& name, uint32_t access, Service* service) {
    if (!IsServiceName(name)) return kInvalidParameter;
    return WithDatabase([&](Database* database, bool*) {
        const Record* record = FindRecord(database, name);
        if (record == nullptr) return kDoesNotExist;
        service->name = record->name;
        service->access = access;
        return kOk;
    });
}

ErrorCode RegisterService(const Manager& manager, const std::string& name,
                          const std::vector<std::string>& commandLine) {
    if ((manager.access & kManagerCreateService) == 0) return kAccessDenied;
    if (!IsServiceName(name) || commandLine.empty() || commandLine[0].empty()) {
        return kInvalidParameter;
    }
    for (const auto& argument : commandLine) {
        // A line break inside an argument would end its line in the file and leave the rest as a
        // line of its own.
        if (!IsLineText(argument)) return kInvalidParameter;
    }
    char* current = getcwd(nullptr, 0);
    if (current == nullptr) return kAccessDenied;
    std::string directory = current;
    free(current);
    if (!IsLineText(directory)) return kInvalidParameter;
    std::vector<std::string> resolved = commandLine;
    if (!ResolveProgram(commandLine[0], directory, &resolved[0])) return kFileNotFound;
    return WithDatabase([&](Database* database, bool* changed) {
        // On an existing record only the command line and directory change, so a running service
        // keeps its status and uses the new command at its next start. The first spelling of the
        // name stays as well.
        Record* record = FindRecord(database, name);
        if (record == nullptr) {
            database->push_back(Record{});
            record = &database->back();
            record->name = name;
        }
        record->commandLine = resolved;
        record->directory = directory;
        *changed = true;
        return kOk;
    });
}

ErrorCode DeleteService(const Service& service) {
    if ((service.access & kServiceDelete) == 0) return kAccessDenied;
    return WithDatabase([&](Database* database, bool* changed) {
        for (auto it = database->begin(); it != database->end(); ++it) {
            if (!EqualNoCase(it->name, service.name)) continue;
            // Asks for the effective state, so a service that ended without reporting can be
            // removed although its record still says running.
            if (EffectiveStatus(*it).state != State::kStopped) return kAlreadyRunning;
            database->erase(it);
            *changed = true;
            return kOk;
        }
        return kDoesNotExist;
    });
}

ErrorCode Start(const Service& service) {
    if ((service.access & kServiceStart) == 0) return kAccessDenied;
    process::Pending pending;
    // The test, the spawn and the new record share one hold of the lock, so of two controllers
    // starting the same service the second finds it start pending and gets kAlreadyRunning.
    ErrorCode result = WithDatabase([&](Database* database, bool* changed) {
        Record* record = FindRecord(database, service.name);
        if (record == nullptr) return kDoesNotExist;
        if (EffectiveStatus(*record).state != State::kStopped) return kAlreadyRunning;
        if (pending.Spawn(PrepareLaunch(*record)) != 0) return kServiceRequestTimeout;
        record->state = State::kStartPending;
        record->checkPoint = 0;
        record->waitHintMs = kDefaultWaitHintMs;
        record->processId = pending.processId();
        record->processStart = process::StartTime(pending.processId());
        *changed = true;
        return kOk;
    });
    // Only a committed record lets the process go on: it may report at once.
    // Otherwise `pending` ends it unstarted.
    if (result != kOk) return result;
    int error = pending.Release();
    if (error == 0) return kOk;
    WithDatabase([&](Database* database, bool* changed) {
        Record* record = FindRecord(database, service.name);
        // The lock was free in between, so the service may have been deleted or started anew; only
        // a record that still carries this process is reset.
        if (record != nullptr && record->processId == pending.processId()) {
            MarkStopped(record);
            *changed = true;
        }
        return kOk;
    });
    return ErrnoCode(error);
}

ErrorCode ControlStop(const Service& service, Status* status) {
    if ((service.access & kServiceStop) == 0) return kAccessDenied;
    return WithDatabase([&](Database* database, bool* changed) {
        Record* record = FindRecord(database, service.name);
        if (record == nullptr) return kDoesNotExist;
        Status current = EffectiveStatus(*record);
        if (current.state == State::kStopPending) return kCannotAcceptControl;
        // A state other than stopped implies a process id above 0 with a matching start time, so
        // kill cannot reach a process group through 0 or a negative id.
        if (current.state == State::kStopped || kill(record->processId, SIGTERM) != 0) {
            return kNotActive;
        }
        // The signal went out under the lock, so a service that answers SIGTERM with ReportStatus
        // waits until this is saved, and stop pending does not overwrite its report.
        record->state = State::kStopPending;
        record->checkPoint = 0;
        record->waitHintMs = kDefaultWaitHintMs;
        *changed = true;
        if (status != nullptr) *status = EffectiveStatus(*record);
        return kOk;
    });
}

ErrorCode QueryStatus(const Service& service, Status* status) {
    if ((service.access & kServiceQueryStatus) == 0) return kAccessDenied;
    return WithDatabase([&](Database* database, bool*) {
        const Record* record = FindRecord(database, service.name);
        if (record == nullptr) return kDoesNotExist;
        *status = EffectiveStatus(*record);
        return kOk;
    });
}

ErrorCode QueryConfig(const Service& service, std::vector<std::string>* commandLine,
                      std::string* directory) {
    return WithDatabase([&](Database* database, bool*) {
        const Record* record = FindRecord(database, service.name);
        if (record == nullptr) return kDoesNotExist;
        *commandLine = record->commandLine;
        *directory = record->directory;
        return kOk;
    });
}

ErrorCode ReportStatus(const std::string& name, State state, uint32_t checkPoint,
                       uint32_t waitHintMs, int processId) {
    uint32_t stateValue = static_cast<uint32_t>(state);
    if (!IsServiceName(name) || stateValue < 1 || stateValue > 4) return kInvalidParameter;
    int reporter = processId > 0 ? processId : static_cast<int>(getpid());
    uint64_t reporterStart = process::StartTime(reporter);
    // Without a start time the record could not be tied to the reporter, and ProcessAlive would
    // take its process for gone.
    if (reporterStart == 0) return kInvalidParameter;
    return WithDatabase([&](Database* database, bool* changed) {
        Record* record = FindRecord(database, name);
        if (record == nullptr) return kDoesNotExist;
        bool sameProcess = record->processId == reporter && record->processStart == reporterStart;
        // A record that is stopped, or whose process is gone, may be taken over by another
        // reporter, so a program run by hand can record its status too. While process 1234 is live
        // and running, a report for process 2000 is refused.
        if (!sameProcess && EffectiveStatus(*record).state != State::kStopped) {
            return kAlreadyRunning;
        }
        if (state == State::kStopped) {
            MarkStopped(record);
        } else {
            record->state = state;
            record->checkPoint = checkPoint;
            record->waitHintMs = waitHintMs;
            record->processId = reporter;
            record->processStart = reporterStart;
        }
        *changed = true;
        return kOk;
    });
}

std::string CurrentServiceName() {
    const char* name = std::getenv("TARVEX_SERVICE_NAME");
    return name != nullptr ? name : "";
}

// Only builds the path; ServicesDirectory makes the directory. The result is empty when there is
// no system root.
std::string LogPath(const std::string& name) {
    std::string directory = SystemPath("services");
    return directory.empty() ? std::string() : directory + "/" + name + ".log";
}

}  // namespace platform::service
