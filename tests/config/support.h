// Helpers of the configuration program's tests: a fresh system root with the
// library started (tests/BASALT/store_test_support.h), programs run as child
// processes, and this test program started as a stand-in service.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../platform/service.h"
#include "../BASALT/store_test_support.h"

namespace config_test {

// How a stand-in service behaves (see service_standin.cpp).
inline constexpr const char* kSteady = "steady";  // starts and stops in a few steps
inline constexpr const char* kStall = "stall";    // one start step, then no progress
inline constexpr const char* kSlow = "slow";      // starts in many steps, each within its hint

// The metabase's filter list and the filter's own entry in it.
inline constexpr const char* kFilters = "IIS://localhost/W3SVC/Filters";
inline constexpr const char* kEntry = "IIS://localhost/W3SVC/Filters/Tarvex";

struct ProgramRun {
    int exitCode = -1;  // -1 when the program did not end normally
    std::string out;
    std::string err;
};

// Runs the program with its arguments in this process's environment and
// waits for it.
ProgramRun RunProgram(const std::vector<std::string>& arguments, const std::string& scratchDir);

// A free TCP port on the loopback address, 0 when none can be had.
int FreePort();
// The whole response to one GET of target on the loopback port that accepts
// gzip, "" when there is no answer.
std::string HttpGet(int port, const std::string& target);
// Its header block only.
std::string ResponseHeaders(int port, const std::string& target);

// The store's text of a property, or "<absent>" when it cannot be read.
std::string MetabaseValue(const std::string& path, const std::string& property);
bool MetabaseHas(const std::string& path);

// A test with a system root, the library started with a debug log, and the
// service "W3SVC" cleaned up afterwards (any process left is killed).
class ConfigTest : public basalt_test::StoreTest {
protected:
    void TearDown() override;

    // Registers "W3SVC" as this program acting as the given stand-in.
    void RegisterStandIn(const char* behaviour);
    // Registers "W3SVC" with a command line of its own.
    void RegisterWebService(const std::vector<std::string>& commandLine);
    using ServiceState = platform::service::State;
    // The state of "W3SVC".
    ServiceState WebServiceState();
    // Starts "W3SVC" directly and waits (up to 20 s) until it leaves start pending.
    ServiceState StartAndWait();
};

}  // namespace config_test
