/*
 * Registers the server in the service database and passes its state changes on to the service
 * manager. The reporting methods all go through Report, which sends until the first refusal and
 * stays silent from then on, so a caller can report at any stage without checking whether a
 * manager is listening.
 */
#include "service_status.h"

#include "server_log.h"
#include "service.h"

namespace w3svc {

namespace svc = platform::service;

bool InstallService(const std::vector<std::string>& commandLine, std::string* error) {
    svc::Manager manager;
    svc::ErrorCode rc = svc::OpenManager(
        "", svc::kActiveDatabase, svc::kManagerConnect | svc::kManagerCreateService, &manager);
    // Runs only if the manager was opened, so rc holds the error of the first step that failed.
    if (rc == svc::kOk) rc = svc::RegisterService(manager, kServiceName, commandLine);
    if (rc != svc::kOk) {
        *error = "cannot register the service " + std::string(kServiceName) + " (error " +
                 std::to_string(rc) + ")";
        return false;
    }
    return true;
}

StatusReporter::StatusReporter() {
    name_ = svc::CurrentServiceName();
    if (name_.empty()) name_ = kServiceName;
}

void StatusReporter::Report(int state, unsigned checkPoint, unsigned waitHintMs) {
    if (!active_) return;
    svc::ErrorCode rc =
        svc::ReportStatus(name_, static_cast<svc::State>(state), checkPoint, waitHintMs);
    if (rc == svc::kOk) return;
    // Nothing sets this back, so a refusal is logged at most once per reporter.
    active_ = false;
    // A server started by hand while W3SVC is not registered has nobody to report to.
    if (!svc::CurrentServiceName().empty() || rc != svc::kDoesNotExist)
        ServerLog("status report to the service manager refused (error " + std::to_string(rc) +
                  ")");
}

void StatusReporter::StartPending(unsigned checkPoint) {
    Report(static_cast<int>(svc::State::kStartPending), checkPoint, 5000);
}

void StatusReporter::Running() {
    // A settled state has no progress to show, hence no check point and no wait hint.
    Report(static_cast<int>(svc::State::kRunning), 0, 0);
}

void StatusReporter::StopPending(unsigned checkPoint) {
    Report(static_cast<int>(svc::State::kStopPending), checkPoint, 1000);
}

void StatusReporter::Stopped() {
    Report(static_cast<int>(svc::State::kStopped), 0, 0);
}

}  // namespace w3svc
