// Stopping, starting and restarting the web service through the service
// database, with stand-in services: progress is judged by the check point
// against the wait hint, a failed stop keeps the restart from starting.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "basalt.h"
#include "iissetup.h"
#include "support.h"

namespace {

using Clock = std::chrono::steady_clock;

class WebServiceTest : public config_test::ConfigTest {
protected:
    bool Logged(const std::string& line) { return Log().find(line) != std::string::npos; }
};

TEST_F(WebServiceTest, RestartStopsAndStartsARunningService) {
    RegisterStandIn(config_test::kSteady);
    ASSERT_EQ(StartAndWait(), ServiceState::kRunning);
    RestartWebServer();
    EXPECT_EQ(WebServiceState(), ServiceState::kRunning);
    EXPECT_TRUE(Logged("State [3]\n"));
    EXPECT_TRUE(Logged("State [1]\nServer stopped successfully\n"));
    EXPECT_TRUE(Logged("State [4]\nServer started successfully\n"));
}

TEST_F(WebServiceTest, StopOfAStoppedServiceFailsAndTheRestartDoesNotStartIt) {
    RegisterStandIn(config_test::kSteady);
    EXPECT_EQ(StopWebServer(), 0);
    EXPECT_TRUE(Logged("Unable to issue command to [W3SVC]\n"));
    RestartWebServer();
    EXPECT_EQ(WebServiceState(), ServiceState::kStopped);
    EXPECT_FALSE(Logged("Server stopped successfully"));
    EXPECT_FALSE(Logged("State ["));
}

TEST_F(WebServiceTest, StartThatStallsBeyondItsWaitHintFails) {
    RegisterStandIn(config_test::kStall);
    Clock::time_point began = Clock::now();
    EXPECT_EQ(StartWebServer(), 0);
    // Given up after about one pause beyond the stall, not after the service's own end.
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(5));
    EXPECT_TRUE(Logged("Progress stalled on restart [W3SVC]\n"));
    EXPECT_EQ(WebServiceState(), ServiceState::kStartPending);
}

TEST_F(WebServiceTest, StartThatKeepsProgressingSucceedsPastItsWaitHint) {
    RegisterStandIn(config_test::kSlow);
    EXPECT_EQ(StartWebServer(), 1);
    EXPECT_EQ(WebServiceState(), ServiceState::kRunning);
    EXPECT_FALSE(Logged("Progress stalled"));
}

TEST_F(WebServiceTest, ServiceThatCannotBeOpenedOrStartedFails) {
    EXPECT_EQ(StartWebServer(), 0);
    EXPECT_TRUE(Logged("Unable to open service [W3SVC] (1060: 00000424)\n"));
    // A service whose process ends at once: it reads stopped, not running.
    RegisterWebService({"/bin/sh", "-c", "exit 3"});
    EXPECT_EQ(StartWebServer(), 0);
    EXPECT_EQ(WebServiceState(), ServiceState::kStopped);
}

}  // namespace
