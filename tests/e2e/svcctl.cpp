// A small service controller for the end-to-end tests: start, stop and query a registered
// service through the service manager, as the configuration program does.
//   svcctl start NAME | stop NAME | query NAME
// query prints "<state> <check point> <wait hint> <process id>" with the state as STOPPED,
// START_PENDING, STOP_PENDING or RUNNING. Exit status 0 on success, else the error code.
#include <cstdio>
#include <string>

#include "service.h"

namespace svc = platform::service;

namespace {

const char* StateName(svc::State state) {
    switch (state) {
        case svc::State::kStopped:
            return "STOPPED";
        case svc::State::kStartPending:
            return "START_PENDING";
        case svc::State::kStopPending:
            return "STOP_PENDING";
        case svc::State::kRunning:
            return "RUNNING";
    }
    return "UNKNOWN";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: svcctl start|stop|query NAME\n");
        return 2;
    }
    std::string command = argv[1];
    svc::Manager manager;
    svc::Service service;
    svc::ErrorCode rc = svc::OpenManager("", svc::kActiveDatabase, svc::kManagerConnect, &manager);
    if (rc == svc::kOk) rc = svc::OpenService(manager, argv[2], svc::kServiceAllAccess, &service);
    svc::Status status;
    if (rc == svc::kOk) {
        if (command == "start")
            rc = svc::Start(service);
        else if (command == "stop")
            rc = svc::ControlStop(service, &status);
        else if (command == "query")
            rc = svc::QueryStatus(service, &status);
        else
            return 2;
    }
    if (rc != svc::kOk) {
        std::fprintf(stderr, "svcctl: %s %s failed with error %u\n", argv[1], argv[2], rc);
        return static_cast<int>(rc % 256 == 0 ? 1 : rc % 256);
    }
    if (command == "query")
        std::printf("%s %u %u %d\n", StateName(status.state), status.checkPoint, status.waitHintMs,
                    status.processId);
    return 0;
}
