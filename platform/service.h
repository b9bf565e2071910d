// Service control: the machine's service database "ServicesActive" and the
// control of the services registered in it.
//
// The database is one human-readable file in the system root
// (SystemPath("services/ServicesActive")), replaced atomically and locked
// between processes for every read and change. For each service it holds the
// command line it is started with, the working directory and the last known
// status (state, check point, wait hint and the identity of its process).
//
// A controller opens the manager, opens a service, starts it, sends it the
// stop control and queries its status. Handles are plain values: nothing
// needs closing, and they stay usable for as long as the caller keeps them.
//
// Starting runs the command line as a detached process: a new session, its
// standard input from /dev/null, standard output and error appended to
// SystemPath("services/<name>.log"), no other open descriptors, default
// signal handling. It inherits the controller's environment, with
// TARVEX_SERVICE_NAME set to the service name and TARVEX_SYSTEM_ROOT to the
// controller's system root. The service then reports its own progress with
// ReportStatus. The stop control sends SIGTERM to the service's process.
//
// A service whose process has ended (checked by process id and start time,
// so a reused process id is not mistaken for it) reads as stopped, whatever
// it last reported.
//
// Result codes are system error codes: 0 for success, else one of the
// constants below.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::service {

using ErrorCode = uint32_t;
inline constexpr ErrorCode kOk = 0;
inline constexpr ErrorCode kFileNotFound = 2;              // the program does not exist
inline constexpr ErrorCode kAccessDenied = 5;              // the handle lacks the right, or the
                                                           // program or database cannot be used
inline constexpr ErrorCode kInvalidData = 13;              // the database file is damaged
inline constexpr ErrorCode kInvalidParameter = 87;         // bad name or command line
inline constexpr ErrorCode kServiceRequestTimeout = 1053;  // the process could not be started
inline constexpr ErrorCode kAlreadyRunning = 1056;         // start of a service that is not stopped
inline constexpr ErrorCode kDoesNotExist = 1060;           // no service of that name
inline constexpr ErrorCode kCannotAcceptControl = 1061;    // stop of a service already stopping
inline constexpr ErrorCode kNotActive = 1062;              // stop of a stopped service
inline constexpr ErrorCode kDatabaseDoesNotExist = 1065;   // a database other than ServicesActive
inline constexpr ErrorCode kServerUnavailable = 1722;      // a machine other than the local one

// Access rights. Full access: manager kManagerAllAccess, service
// kServiceAllAccess.
inline constexpr uint32_t kManagerConnect = 0x0001;
inline constexpr uint32_t kManagerCreateService = 0x0002;
inline constexpr uint32_t kManagerAllAccess = 0xF003F;
inline constexpr uint32_t kServiceQueryStatus = 0x0004;
inline constexpr uint32_t kServiceStart = 0x0010;
inline constexpr uint32_t kServiceStop = 0x0020;
inline constexpr uint32_t kServiceDelete = 0x10000;
inline constexpr uint32_t kServiceAllAccess = 0xF01FF;

inline constexpr const char* kActiveDatabase = "ServicesActive";

enum class State : uint32_t {
    kStopped = 1,
    kStartPending = 2,
    kStopPending = 3,
    kRunning = 4,
};

// The wait hint a service has after Start and after the stop control, until
// it reports its own.
inline constexpr uint32_t kDefaultWaitHintMs = 3000;

struct Status {
    State state = State::kStopped;
    // Rises while a start or stop makes progress; 0 otherwise.
    uint32_t checkPoint = 0;
    // Milliseconds the service expects to need until its next report.
    uint32_t waitHintMs = 0;
    // The service's process while it is not stopped, else 0.
    int processId = 0;
};

struct Manager {
    uint32_t access = 0;
};

struct Service {
    std::string name;  // as registered
    uint32_t access = 0;
};

// Opens the service manager of `machine` ("" , "localhost" or "." for this
// one) and its database `database` ("" or kActiveDatabase).
ErrorCode OpenManager(const std::string& machine, const std::string& database, uint32_t access,
                      Manager* manager);

// Opens the registered service `name` (compared without regard to ASCII
// case). Needs nothing of the manager's rights beyond kManagerConnect.
ErrorCode OpenService(const Manager& manager, const std::string& name, uint32_t access,
                      Service* service);

// Registers service `name` (1 to 80 characters from [A-Za-z0-9_.-]) with its
// command line (program first). A program without '/' is looked up in PATH
// now; a relative one is made absolute against the current directory, which
// also becomes the service's working directory. Registering an existing
// service replaces its command line and directory (its status stays).
// Needs kManagerCreateService.
ErrorCode RegisterService(const Manager& manager, const std::string& name,
                          const std::vector<std::string>& commandLine);

// Removes the service from the database. A service that is not stopped is
// not removed (kAlreadyRunning). Needs kServiceDelete.
ErrorCode DeleteService(const Service& service);

// Starts the service (no arguments beyond its command line). On success the
// status is start pending, check point 0, wait hint kDefaultWaitHintMs, with
// the new process. Fails with kAlreadyRunning unless the service is stopped,
// and with kFileNotFound or kAccessDenied when the program cannot be run.
// Needs kServiceStart.
ErrorCode Start(const Service& service);

// Sends the stop control. Running or start pending services get SIGTERM and
// read as stop pending, check point 0, wait hint kDefaultWaitHintMs, until
// they report; `status` (optional) receives that status. Fails with
// kNotActive for a stopped service and kCannotAcceptControl for one already
// stopping. Needs kServiceStop.
ErrorCode ControlStop(const Service& service, Status* status);

// The current status. Needs kServiceQueryStatus.
ErrorCode QueryStatus(const Service& service, Status* status);

// The command line and working directory the service is started with.
ErrorCode QueryConfig(const Service& service, std::vector<std::string>* commandLine,
                      std::string* directory);

// Called by a service's own process (or on its behalf, with `processId` of
// that process) to report its status. A report for a service whose recorded
// process is another live one that is not stopped is refused
// (kAlreadyRunning), so a second instance cannot take over the record. A
// report of kStopped ends the record's tie to the process.
ErrorCode ReportStatus(const std::string& name, State state, uint32_t checkPoint,
                       uint32_t waitHintMs, int processId = 0);

// The service this process was started as (TARVEX_SERVICE_NAME), or "" when
// it was not started by the service manager.
std::string CurrentServiceName();

// The log file that receives the service's standard output and error.
std::string LogPath(const std::string& name);

}  // namespace platform::service
