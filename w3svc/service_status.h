// The server as the service "W3SVC": registering its command line in the service database,
// and reporting its progress (start pending, running, stop pending with rising check points,
// stopped) to the service manager.
#pragma once

#include <string>
#include <vector>

namespace w3svc {

inline constexpr const char* kServiceName = "W3SVC";

// Registers `commandLine` (program first) as the service "W3SVC". False with *error.
bool InstallService(const std::vector<std::string>& commandLine, std::string* error);

class StatusReporter {
public:
    // Reports for the service this process was started as; a server started by hand reports
    // for "W3SVC" when that service is registered and not run by another live process.
    StatusReporter();

    void StartPending(unsigned checkPoint);
    void Running();
    void StopPending(unsigned checkPoint);
    void Stopped();

private:
    void Report(int state, unsigned checkPoint, unsigned waitHintMs);

    std::string name_;
    bool active_ = true;  // false after a refused report: nothing more is sent
};

}  // namespace w3svc
