// This test program started as the service "W3SVC" (with --act-as-service and
// a behaviour): it reports its progress as the behaviour says and ends on the
// stop control. It runs before the test framework's main and runs no test.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "../../platform/service.h"
#include "../../platform/sysroot.h"
#include "support.h"

namespace {

namespace svc = platform::service;

[[noreturn]] void ActAsService(const std::string& behaviour) {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    const std::string name = svc::CurrentServiceName();
    auto report = [&](svc::State state, uint32_t checkPoint, uint32_t waitHintMs, int pauseMs) {
        svc::ReportStatus(name, state, checkPoint, waitHintMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    };
    if (behaviour == config_test::kStall) {
        // One step, then silence far beyond the hint.
        report(svc::State::kStartPending, 1, 200, 0);
    } else {
        // Steady: two steps well inside the hint. Slow: longer than the hint in all, but every
        // step comes within it.
        const bool slow = behaviour == config_test::kSlow;
        const uint32_t steps = slow ? 10 : 2;
        for (uint32_t point = 1; point <= steps; point++) {
            report(svc::State::kStartPending, point, slow ? 400 : 1000, slow ? 250 : 100);
        }
        report(svc::State::kRunning, 0, 0, 0);
    }
    int signal = 0;
    sigwait(&stop, &signal);
    report(svc::State::kStopPending, 1, 1000, 100);
    svc::ReportStatus(name, svc::State::kStopped, 0, 0);
    _exit(0);
}

[[maybe_unused]] const bool kStartedAsService = [] {
    std::string arguments;
    const std::string flag = std::string("--act-as-service") + '\0';
    if (platform::ReadWholeFile("/proc/self/cmdline", &arguments)) {
        size_t at = arguments.find(flag);
        if (at != std::string::npos) {
            ActAsService(arguments.c_str() + at + flag.size());
        }
    }
    return false;
}();

}  // namespace
