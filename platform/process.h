// Detached processes, as the service manager starts them, and the identity
// of a live process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::process {

// The start time of a live process in clock ticks after boot (field 22 of
// /proc/<pid>/stat); 0 when there is no such process or it has ended (a
// zombie waiting to be reaped counts as ended). A process id and its start
// time together name one process even when the id is reused later.
uint64_t StartTime(int processId);

// Writes all size bytes of data to fd (a pipe to or from a child, say),
// again after an interrupting signal; false when a write fails or the other
// end is gone. Calls nothing but write, so a child may use it between fork
// and exec.
bool WriteAll(int fd, const void* data, size_t size);

struct LaunchPlan {
    std::vector<std::string> arguments;    // the program (a path) first
    std::vector<std::string> environment;  // the whole environment, "NAME=value"
    std::string directory;                 // working directory
    std::string outputPath;                // standard output and error, appended
};

// A detached process, created by Spawn, that runs its program only once it
// is released: the starter can first record the process id where the process
// itself may look for it. The process has a session of its own and is
// reparented away from the starter (which never has to reap it); its standard
// input is /dev/null, its standard output and error go to the output file, it
// has no other open descriptors, no blocked signals and default signal
// handling.
class Pending {
public:
    Pending() = default;
    // A process that was never released ends without running its program.
    ~Pending();
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;

    // Creates the process. Returns 0, or the errno of what failed.
    int Spawn(const LaunchPlan& plan);

    // The new process, 0 before a successful Spawn.
    int processId() const { return processId_; }

    // Lets the process run its program. Returns 0 once it runs, else the
    // errno of what failed (working directory, output file, exec; ECHILD
    // when the process is gone). Released once; later calls give ECHILD.
    int Release();

private:
    void Close();

    int processId_ = 0;
    int report_ = -1;  // read end: the process's id, then the result of its exec
    int go_ = -1;      // write end: one byte lets the process go on
};

}  // namespace platform::process
