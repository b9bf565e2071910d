/*
 * Drives the service API end to end: commands are registered under a temporary system root,
 * started as real processes and watched through the status kept for them. The test program is also
 * its own sample service, because a static initializer spots a special argument and acts the
 * service before main is reached. The fixture opens the manager once the root is in place, notes
 * the names registered through it and kills leftover processes before the root goes away. State
 * changes come from other processes, so the tests poll for them with a deadline.
 */
#include "service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "sysroot.h"
#include "sysroot_test_support.h"

namespace svc = platform::service;

namespace {

constexpr const char* kActAsService = "--act-as-test-service";

// The service the tests start: this test program, started again with
// kActAsService. It reports its progress the way a real service does and
// stops on SIGTERM after two steps of stop pending.
[[noreturn]] void ActAsService() {
    sigset_t stop;
    // SIGTERM has to be blocked before the first report. A stop sent during the start steps then
    // stays pending until sigwait takes it, where the default action would end the process without
    // any stop report.
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    const std::string name = svc::CurrentServiceName();
    // The 150 ms pause spans several of the 20 ms polls in WaitWhile, so a test can see each check
    // point before the next one replaces it.
    auto step = [&](svc::State state, uint32_t checkPoint, uint32_t waitHint) {
        svc::ReportStatus(name, state, checkPoint, waitHint);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    };
    step(svc::State::kStartPending, 1, 1000);
    step(svc::State::kStartPending, 2, 1000);
    // The line is out before the state says running, so a test that has seen
    // the state finds the line in the log.
    std::printf("service %s running\n", name.c_str());
    // Output to a file is fully buffered and _exit flushes nothing, so without this the line would
    // never reach the log.
    std::fflush(stdout);
    svc::ReportStatus(name, svc::State::kRunning, 0, 0);
    int signal = 0;
    sigwait(&stop, &signal);
    step(svc::State::kStopPending, 1, 1000);
    step(svc::State::kStopPending, 2, 1000);
    svc::ReportStatus(name, svc::State::kStopped, 0, 0);
    // Ends without exit handlers or static destructors, as the program is still in the middle of
    // its static initialization.
    _exit(0);
}

// Runs before the test framework's main: a test program started as a service
// acts it and ends without running any test.
const bool kStartedAsService = [] {
    // There is no argv this early, so the arguments are read from /proc, where each one ends in a
    // NUL. Searching with that NUL keeps a longer argument that merely begins with the same text
    // from matching.
    std::string arguments;
    if (platform::ReadWholeFile("/proc/self/cmdline", &arguments) &&
        arguments.find(std::string(kActAsService) + '\0') != std::string::npos) {
        ActAsService();
    }
    return false;
}();

// Resolves the link here because /proc/self/exe names a different program in each process that
// follows it; the registered command needs a path that means the same everywhere.
std::string SelfPath() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

class ServiceTest : public platform_test::TempRootTest {
protected:
    void SetUp() override {
        ASSERT_FALSE(kStartedAsService);
        TempRootTest::SetUp();
        // A failed ASSERT in the base only returns from the base's SetUp, so the failure must be
        // checked before a manager is opened without a root of the test's own.
        if (HasFatalFailure()) return;
        ASSERT_EQ(svc::OpenManager("", svc::kActiveDatabase, svc::kManagerAllAccess, &manager_),
                  svc::kOk);
    }
    void TearDown() override {
        // No test leaves a process behind, whatever it failed on.
        for (const auto& name : registered_) {
            svc::Service service;
            svc::Status status;
            if (svc::OpenService(manager_, name, svc::kServiceAllAccess, &service) == svc::kOk &&
                svc::QueryStatus(service, &status) == svc::kOk && status.processId > 0) {
                kill(status.processId, SIGKILL);
            }
        }
        TempRootTest::TearDown();
    }

    svc::Service Register(const std::string& name, const std::vector<std::string>& commandLine) {
        // EXPECT is used since ASSERT cannot return from a function with a result. The name is
        // noted even if a call fails, so teardown still looks for a process.
        EXPECT_EQ(svc::RegisterService(manager_, name, commandLine), svc::kOk);
        registered_.push_back(name);
        svc::Service service;
        EXPECT_EQ(svc::OpenService(manager_, name, svc::kServiceAllAccess, &service), svc::kOk);
        return service;
    }

    svc::Status Query(const svc::Service& service) {
        svc::Status status;
        EXPECT_EQ(svc::QueryStatus(service, &status), svc::kOk);
        return status;
    }

    // Polls until the service leaves `pending`; remembers every check point
    // seen on the way.
    svc::Status WaitWhile(const svc::Service& service, svc::State pending,
                          std::vector<uint32_t>* checkPoints = nullptr) {
        // After 20 seconds the status is returned still pending, so a stuck service fails the
        // caller's state check and does not hang the run.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        svc::Status status = Query(service);
        while (status.state == pending && std::chrono::steady_clock::now() < deadline) {
            // Only changes are stored: polls that read 0, 1, 1, 2, 2 leave 0, 1, 2.
            if (checkPoints != nullptr &&
                (checkPoints->empty() || checkPoints->back() != status.checkPoint)) {
                checkPoints->push_back(status.checkPoint);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            status = Query(service);
        }
        return status;
    }

    std::string Log(const std::string& name) {
        std::string text;
        platform::ReadWholeFile(svc::LogPath(name), &text);
        return text;
    }

    svc::Manager manager_;
    std::vector<std::string> registered_;
};

TEST_F(ServiceTest, StartRunStopWithReportedProgress) {
    svc::Service service = Register("TestSvc", {SelfPath(), kActAsService});
    EXPECT_EQ(Query(service).state, svc::State::kStopped);

    ASSERT_EQ(svc::Start(service), svc::kOk);
    svc::Status status = Query(service);
    // The new process may or may not have reported by now, so the test asks only for a state other
    // than stopped and a process id.
    EXPECT_NE(status.state, svc::State::kStopped);
    EXPECT_GT(status.processId, 0);
    EXPECT_EQ(svc::Start(service), svc::kAlreadyRunning);

    std::vector<uint32_t> checkPoints;
    status = WaitWhile(service, svc::State::kStartPending, &checkPoints);
    ASSERT_EQ(status.state, svc::State::kRunning);
    EXPECT_EQ(status.checkPoint, 0u);
    ASSERT_FALSE(checkPoints.empty());
    // Only the last value is certain. The first poll may come before or after the first report, so
    // both 0, 1, 2 and 1, 2 are good runs.
    EXPECT_EQ(checkPoints.back(), 2u);  // the polls saw the progress rise
    EXPECT_NE(Log("TestSvc").find("service TestSvc running\n"), std::string::npos);

    ASSERT_EQ(svc::ControlStop(service, &status), svc::kOk);
    // The control itself moves the state to stop pending, without waiting for the service to
    // report. The second stop below must arrive while that state lasts, about 300 ms given the
    // service's two steps.
    EXPECT_EQ(status.state, svc::State::kStopPending);
    EXPECT_EQ(status.waitHintMs, svc::kDefaultWaitHintMs);
    EXPECT_EQ(svc::ControlStop(service, nullptr), svc::kCannotAcceptControl);
    // Without the clear, the 2 left over from the start would satisfy the check after the stop.
    checkPoints.clear();
    status = WaitWhile(service, svc::State::kStopPending, &checkPoints);
    EXPECT_EQ(status.state, svc::State::kStopped);
    EXPECT_EQ(status.processId, 0);
    EXPECT_EQ(checkPoints.back(), 2u);
    EXPECT_EQ(svc::ControlStop(service, nullptr), svc::kNotActive);

    // A stopped service starts again.
    ASSERT_EQ(svc::Start(service), svc::kOk);
    // The service is left running on purpose here; teardown kills it.
    EXPECT_EQ(WaitWhile(service, svc::State::kStartPending).state, svc::State::kRunning);
}

TEST_F(ServiceTest, ServiceWhoseProcessDiedReadsAsStopped) {
    // One that ends on its own without a report, one killed while running.
    svc::Service quitter = Register("Quitter", {"sh", "-c", "echo started; exit 3"});
    ASSERT_EQ(svc::Start(quitter), svc::kOk);
    // The shell never reports, so it stays start pending until its process ends, and the end alone
    // turns the state to stopped.
    EXPECT_EQ(WaitWhile(quitter, svc::State::kStartPending).state, svc::State::kStopped);
    EXPECT_EQ(Log("Quitter"), "started\n");

    svc::Service victim = Register("Victim", {SelfPath(), kActAsService});
    ASSERT_EQ(svc::Start(victim), svc::kOk);
    svc::Status status = WaitWhile(victim, svc::State::kStartPending);
    ASSERT_EQ(status.state, svc::State::kRunning);
    ASSERT_EQ(kill(status.processId, SIGKILL), 0);
    // kill only sends the signal, so the state may still read as running for a moment afterwards.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Query(victim).state != svc::State::kStopped &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(Query(victim).state, svc::State::kStopped);
    EXPECT_EQ(svc::ControlStop(victim, nullptr), svc::kNotActive);
}

TEST_F(ServiceTest, ServiceThatNeverReportsStaysStartPendingUntilStopped) {
    svc::Service sleeper = Register("Sleeper", {"sleep", "60"});
    ASSERT_EQ(svc::Start(sleeper), svc::kOk);
    // Gives the process time to be up and running, so the pending state below comes from the
    // missing reports and not from an early look.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    svc::Status status = Query(sleeper);
    EXPECT_EQ(status.state, svc::State::kStartPending);
    EXPECT_EQ(status.checkPoint, 0u);
    EXPECT_EQ(status.waitHintMs, svc::kDefaultWaitHintMs);
    // The stop control reaches it while it is still starting.
    ASSERT_EQ(svc::ControlStop(sleeper, nullptr), svc::kOk);
    // sleep does not handle SIGTERM and dies of it, so stopped is again derived from the end of
    // the process.
    EXPECT_EQ(WaitWhile(sleeper, svc::State::kStopPending).state, svc::State::kStopped);
}

TEST_F(ServiceTest, ProcessRunsDetachedInItsOwnEnvironment) {
    const std::string directory = root_ + "/work dir";
    std::filesystem::create_directory(directory);
    const std::string previous = std::filesystem::current_path();
    // The directory is current only while the service is registered and is left before the start,
    // so the third field can hold it only if registration recorded it. The space in its name
    // checks that such a path survives storage.
    std::filesystem::current_path(directory);
    setenv("TARVEX_SERVICE_NAME", "inherited", 1);
    // The descriptors are listed by a command of their own, from a subshell
    // into a file: while a command substitution or a pipeline starts, the
    // shell itself briefly holds the pipe.
    svc::Service shell = Register(
        "Shell", {"sh", "-c",
                  "echo \"$TARVEX_SERVICE_NAME|$TARVEX_SYSTEM_ROOT|$(pwd)|$(ps -o sid= -p $$ | tr "
                  "-d ' ')|\"; (ls /proc/$$/fd > fds); tr '\\n' ' ' < fds; read line; echo \"|in:$line\""});
    std::filesystem::current_path(previous);
    unsetenv("TARVEX_SERVICE_NAME");
    ASSERT_EQ(svc::Start(shell), svc::kOk);
    EXPECT_EQ(WaitWhile(shell, svc::State::kStartPending).state, svc::State::kStopped);

    // Fields: service name | system root | directory | session | open
    // descriptors | what it read from its input.
    const std::string log = Log("Shell");
    // Splits at each bar. The script prints four bars in its first line and one before "in:",
    // which gives six fields.
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t bar; (bar = log.find('|', start)) != std::string::npos; start = bar + 1) {
        fields.push_back(log.substr(start, bar - start));
    }
    fields.push_back(log.substr(start));
    ASSERT_EQ(fields.size(), 6u) << log;
    EXPECT_EQ(fields[0], "Shell");
    EXPECT_EQ(fields[1], root_);
    EXPECT_EQ(fields[2], directory);
    // A session id other than the test's shows that the service was detached from the session that
    // started it.
    EXPECT_NE(fields[3], std::to_string(getsid(0)));
    // The leading newline ends the first echo and the spaces are the line ends of ls turned by tr.
    // Any descriptor leaked from the test program would add a number here.
    EXPECT_EQ(fields[4], "\n0 1 2 ");
    EXPECT_EQ(fields[5], "in:\n");
}

TEST_F(ServiceTest, ReportsFromAnotherProcessDoNotTakeOverARunningService) {
    svc::Service sleeper = Register("Sleeper", {"sleep", "60"});
    ASSERT_EQ(svc::Start(sleeper), svc::kOk);
    // The test program reports for a service whose own process is alive, and is refused.
    EXPECT_EQ(svc::ReportStatus("Sleeper", svc::State::kRunning, 0, 0), svc::kAlreadyRunning);
    ASSERT_EQ(svc::ControlStop(sleeper, nullptr), svc::kOk);
    ASSERT_EQ(WaitWhile(sleeper, svc::State::kStopPending).state, svc::State::kStopped);

    // Once it is stopped, a process running the service in the foreground
    // may report for it and is then the one the stop control reaches.
    ASSERT_EQ(svc::ReportStatus("sleeper", svc::State::kRunning, 0, 0), svc::kOk);
    // The report above named "sleeper" although "Sleeper" was registered: names match without
    // regard to case.
    svc::Status status = Query(sleeper);
    EXPECT_EQ(status.state, svc::State::kRunning);
    EXPECT_EQ(status.processId, getpid());
    // Reporting stopped also protects the test program: its own id is recorded for the service,
    // and teardown would otherwise send it SIGKILL.
    ASSERT_EQ(svc::ReportStatus("Sleeper", svc::State::kStopped, 0, 0), svc::kOk);
    EXPECT_EQ(Query(sleeper).state, svc::State::kStopped);
}

TEST_F(ServiceTest, FailuresCarrySystemErrorCodes) {
    const std::string script = root_ + "/not-executable";
    ASSERT_TRUE(platform::WriteFileAtomic(script, "#!/bin/sh\n"));
    // A path with a slash is accepted at registration even if nothing is there, and fails only at
    // the start. A bare name is looked up in PATH and fails at registration, as a case below
    // shows.
    svc::Service missing = Register("Missing", {root_ + "/no-such-program"});
    svc::Service plain = Register("Plain", {script});
    svc::Service queryOnly;
    ASSERT_EQ(svc::OpenService(manager_, "Plain", svc::kServiceQueryStatus, &queryOnly), svc::kOk);
    svc::Manager readOnly;
    ASSERT_EQ(svc::OpenManager("localhost", "", svc::kManagerConnect, &readOnly), svc::kOk);
    svc::Manager other;
    svc::Service unknown;

    struct Case {
        const char* name;
        svc::ErrorCode result;
        svc::ErrorCode expected;
    };
    // The calls run while the table is built, in the order written, and are compared afterwards.
    // The stop of "Plain" thus follows its failed start.
    const Case cases[] = {
        {"start of a missing program", svc::Start(missing), svc::kFileNotFound},
        {"start of a file that cannot run", svc::Start(plain), svc::kAccessDenied},
        {"stop of a stopped service", svc::ControlStop(plain, nullptr), svc::kNotActive},
        {"start without the right", svc::Start(queryOnly), svc::kAccessDenied},
        {"register without the right", svc::RegisterService(readOnly, "X", {"sh"}),
         svc::kAccessDenied},
        {"register of a program not in PATH",
         svc::RegisterService(manager_, "X", {"no-such-program-anywhere"}), svc::kFileNotFound},
        {"register with a bad name", svc::RegisterService(manager_, "a/b", {"sh"}),
         svc::kInvalidParameter},
        {"register with a line break", svc::RegisterService(manager_, "X", {"sh", "a\nb"}),
         svc::kInvalidParameter},
        {"open of an unknown service", svc::OpenService(manager_, "Nobody", 0, &unknown),
         svc::kDoesNotExist},
        {"other database", svc::OpenManager("", "ServicesFailed", 0, &other),
         svc::kDatabaseDoesNotExist},
        {"other machine", svc::OpenManager("elsewhere", "", 0, &other), svc::kServerUnavailable},
        {"report for an unknown service", svc::ReportStatus("Nobody", svc::State::kRunning, 0, 0),
         svc::kDoesNotExist},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
    // Failed starts leave the services stopped.
    EXPECT_EQ(Query(missing).state, svc::State::kStopped);
    EXPECT_EQ(Query(plain).state, svc::State::kStopped);
}

TEST_F(ServiceTest, RegistrationPersistsAndCanBeReplacedOrDeleted) {
    svc::Service service = Register("W3SVC", {"sleep", "1"});
    std::vector<std::string> commandLine;
    std::string directory;
    ASSERT_EQ(svc::QueryConfig(service, &commandLine, &directory), svc::kOk);
    ASSERT_EQ(commandLine.size(), 2u);
    // The bare "sleep" is stored as an absolute path.
    EXPECT_EQ(commandLine[0].front(), '/');  // found in PATH
    EXPECT_EQ(directory, std::filesystem::current_path().string());

    std::string database;
    // Reads the store directly, which pins its file name and text format as well as the API's view
    // of it.
    ASSERT_TRUE(platform::ReadWholeFile(root_ + "/services/ServicesActive", &database));
    EXPECT_NE(database.find("[W3SVC]\n"), std::string::npos) << database;
    EXPECT_NE(database.find("Argument = 1\n"), std::string::npos) << database;

    ASSERT_EQ(svc::RegisterService(manager_, "w3svc", {"sleep", "2 words"}), svc::kOk);
    // The handle opened before the replacement reads the new command, so it refers to the service
    // by name and not to a copy of its old settings. "2 words" must come back as one argument.
    ASSERT_EQ(svc::QueryConfig(service, &commandLine, &directory), svc::kOk);
    EXPECT_EQ(commandLine[1], "2 words");

    ASSERT_EQ(svc::DeleteService(service), svc::kOk);
    svc::Service gone;
    EXPECT_EQ(svc::OpenService(manager_, "W3SVC", svc::kServiceAllAccess, &gone),
              svc::kDoesNotExist);
}

}  // namespace
