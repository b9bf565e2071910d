/*
 * Gives the configuration tests their surroundings: child processes, loopback HTTP, metabase
 * lookups and control of the service "W3SVC". The service methods keep no handle between calls;
 * they open the service anew by name and read its state from the service database. A test
 * registers a command line first, then starts the service through StartAndWait or the code under
 * test, and TearDown ends whatever process is left. Programs are run to their end, with their
 * output collected in files.
 */
#include "support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "../../platform/metabase.h"
#include "../../platform/service.h"

extern char** environ;

namespace config_test {

namespace mb = platform::metabase;
namespace svc = platform::service;

namespace {

// A failed OpenService raises no test failure here, because TearDown also runs after tests that
// registered nothing. It recognises that case by the empty service name.
svc::Service WebService() {
    svc::Manager manager;
    svc::Service service;
    EXPECT_EQ(svc::OpenManager("", svc::kActiveDatabase, svc::kManagerAllAccess, &manager),
              svc::kOk);
    svc::OpenService(manager, "W3SVC", svc::kServiceAllAccess, &service);
    return service;
}

}  // namespace

// Output goes to files instead of pipes, so a child that writes a lot cannot block while this
// process sits in waitpid. The file names are fixed and truncated on each run, so concurrent runs
// need separate scratch directories. The first argument must be a path, as posix_spawn does not
// search PATH.
ProgramRun RunProgram(const std::vector<std::string>& arguments, const std::string& scratchDir) {
    ProgramRun run;
    std::string outPath = scratchDir + "/run.out";
    std::string errPath = scratchDir + "/run.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<char*> argv;
    // The pointers borrow from arguments, which must stay unchanged until the spawn has returned.
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0) << arguments[0];
    if (spawned != 0) return run;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal has no exit code and keeps the -1.
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    run.out = basalt_test::ReadFile(outPath);
    run.err = basalt_test::ReadFile(errPath);
    return run;
}

int FreePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    // The port in address is still 0, which lets the kernel choose one; getsockname then reads the
    // choice back. Closing the socket afterwards lets a server bind that port.
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(s);
    return port;
}

std::string HttpGet(int port, const std::string& target) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{10, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string response;
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        std::string request = "GET " + target +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip\r\n"
                              "Connection: close\r\n\r\n";
        if (send(s, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            char buffer[65536];
            // "Connection: close" makes the server's close end this loop. The 10 s timeout applies
            // to each recv, not to the whole response, and on expiry whatever has arrived is
            // returned.
            ssize_t n;
            while ((n = recv(s, buffer, sizeof buffer, 0)) > 0) response.append(buffer, n);
        }
    }
    close(s);
    return response;
}

std::string ResponseHeaders(int port, const std::string& target) {
    std::string response = HttpGet(port, target);
    // The 2 keeps the last header's line end: in "A: b\r\n\r\nbody" the blank line is found at 4,
    // and the result is "A: b\r\n".
    return response.substr(0, response.find("\r\n\r\n") + 2);
}

std::string MetabaseValue(const std::string& path, const std::string& property) {
    std::string value;
    if (mb::GetString(path, property, &value) != mb::kOk) return "<absent>";
    return value;
}

bool MetabaseHas(const std::string& path) {
    mb::ObjectInfo info;
    return mb::GetObject(path, &info) == mb::kOk;
}

void ConfigTest::TearDown() {
    svc::Service service = WebService();
    svc::Status status;
    if (!service.name.empty() && svc::QueryStatus(service, &status) == svc::kOk &&
        status.processId > 0) {
        // Ask first, so that a web server ends its filters; then make sure.
        svc::ControlStop(service, nullptr);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (svc::QueryStatus(service, &status) == svc::kOk &&
               status.state != svc::State::kStopped &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The loop has refreshed status, so this tests the process id of the latest query, not the
        // one from before the stop.
        if (status.processId > 0) kill(status.processId, SIGKILL);
    }
    StoreTest::TearDown();
}

void ConfigTest::RegisterStandIn(const char* behaviour) {
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The behaviour must directly follow the flag: the new process finds the flag in its command
    // line and takes the next argument as the behaviour.
    RegisterWebService({self, "--act-as-service", behaviour});
}

void ConfigTest::RegisterWebService(const std::vector<std::string>& commandLine) {
    svc::Manager manager;
    ASSERT_EQ(svc::OpenManager("", svc::kActiveDatabase, svc::kManagerAllAccess, &manager),
              svc::kOk);
    ASSERT_EQ(svc::RegisterService(manager, "W3SVC", commandLine), svc::kOk);
}

svc::State ConfigTest::WebServiceState() {
    svc::Status status;
    EXPECT_EQ(svc::QueryStatus(WebService(), &status), svc::kOk);
    return status.state;
}

svc::State ConfigTest::StartAndWait() {
    svc::Service service = WebService();
    EXPECT_EQ(svc::Start(service), svc::kOk);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    svc::Status status;
    while (svc::QueryStatus(service, &status) == svc::kOk &&
           status.state == svc::State::kStartPending &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status.state;
}

}  // namespace config_test
