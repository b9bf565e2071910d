#include "process.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sstream>

#include "sysroot.h"

namespace platform::process {

namespace {

// Reads exactly `size` bytes; false at end of file or on an error.
bool ReadAll(int fd, void* data, size_t size) {
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
        ssize_t got = read(fd, bytes, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The new process itself, between fork and exec. A multi-threaded starter
// allows only async-signal-safe calls here, so everything was prepared before
// the fork. An error before or at exec goes back through `report` as errno.
[[noreturn]] void RunProcess(const LaunchPlan& plan, char** argv, char** envp, int report, int go) {
    // The standard descriptors are set up below; keep the pipe clear of them.
    if (int moved = fcntl(report, F_DUPFD_CLOEXEC, 10); moved >= 0) report = moved;
    pid_t self = getpid();
    char byte = 0;
    if (!WriteAll(report, &self, sizeof self) || !ReadAll(go, &byte, 1)) _exit(127);
    int error = 0;
    int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int output = open(plan.outputPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (chdir(plan.directory.c_str()) != 0 || input < 0 || output < 0) error = errno;
    if (error == 0 && (dup2(input, 0) < 0 || dup2(output, 1) < 0 || dup2(output, 2) < 0)) {
        error = errno;
    }
    if (error == 0) {
        // Keep only the three standard descriptors and the report pipe (3).
        if (report != 3 && dup3(report, 3, O_CLOEXEC) == 3) report = 3;
        close_range(4, ~0U, 0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction standard = {};
        standard.sa_handler = SIG_DFL;
        for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &standard, nullptr);
        execve(argv[0], argv, envp);
        error = errno;
    }
    WriteAll(report, &error, sizeof error);
    _exit(127);
}

}  // namespace

bool WriteAll(int fd, const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t written = write(fd, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

uint64_t StartTime(int processId) {
    if (processId <= 0) return 0;
    std::string stat;
    if (!ReadWholeFile("/proc/" + std::to_string(processId) + "/stat", &stat)) return 0;
    // The command name in parentheses may hold spaces; fields follow its ')'.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    std::vector<std::string> values;
    while (values.size() < 20 && fields >> field) values.push_back(field);
    if (values.size() < 20 || values[0] == "Z" || values[0] == "X") return 0;
    // Field 22 of the file is the 20th after the name.
    const std::string& start = values[19];
    if (start.empty() || start.find_first_not_of("0123456789") != std::string::npos) return 0;
    errno = 0;
    unsigned long long ticks = std::strtoull(start.c_str(), nullptr, 10);
    return errno == 0 ? ticks : 0;
}

Pending::~Pending() {
    Close();
}

void Pending::Close() {
    if (go_ >= 0) close(go_);
    if (report_ >= 0) close(report_);
    go_ = report_ = -1;
}

int Pending::Spawn(const LaunchPlan& plan) {
    Close();
    processId_ = 0;
    std::vector<std::string> arguments = plan.arguments;
    std::vector<std::string> environment = plan.environment;
    std::vector<char*> argv = Pointers(arguments);
    std::vector<char*> envp = Pointers(environment);
    // The go channel is a socket so that the starter can write to a process
    // that has died in the meantime without receiving SIGPIPE.
    int report[2], go[2];
    if (pipe2(report, O_CLOEXEC) != 0) return errno;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, go) != 0) {
        int error = errno;
        close(report[0]);
        close(report[1]);
        return error;
    }
    // A double fork: the middle process starts the session and ends at once,
    // so the new process belongs to the system, not to the starter.
    pid_t middle = fork();
    if (middle == 0) {
        close(report[0]);
        close(go[1]);
        setsid();
        pid_t child = fork();
        if (child != 0) _exit(child < 0 ? 1 : 0);
        RunProcess(plan, argv.data(), envp.data(), report[1], go[0]);
    }
    int forkError = errno;
    close(report[1]);
    close(go[0]);
    report_ = report[0];
    go_ = go[1];
    if (middle < 0) {
        Close();
        return forkError;
    }
    while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_t processId = 0;
    if (!ReadAll(report_, &processId, sizeof processId)) {
        Close();
        return EAGAIN;  // the middle process could not fork
    }
    processId_ = processId;
    return 0;
}

int Pending::Release() {
    if (go_ < 0) return ECHILD;
    char go = 1;
    bool released = send(go_, &go, 1, MSG_NOSIGNAL) == 1;
    close(go_);
    go_ = -1;
    int error = 0;
    bool failed = ReadAll(report_, &error, sizeof error);
    Close();
    if (!released) return ECHILD;
    return failed ? error : 0;
}

}  // namespace platform::process
