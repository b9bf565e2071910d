#include "startup.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "basalt.h"
#include "iissetup.h"
#include "selfcheck.h"

namespace {

int HasSwitch(const char* commandLine, const char* name) {
    const char* where = nullptr;
    return StrFindNoCase(commandLine, name, &where);
}

// The library's start as both ways of running need it. The window system's
// controls and object model need no set-up on this platform.
void StartLibrary(DebugFlags flags) {
    CoreInit("debug.log", flags);
    MemInit(MEM_NO_LIMIT, 0);
}

void StopLibrary() {
    MemShutdown();
    CoreShutdown();
}

// The program file against the CRC-32 stamped into it after linking (the
// filter's check of its own library, filter/selfcheck.h). 1 when it matches
// or carries no stamp.
int ProgramFileIntact() {
    std::error_code error;
    std::string program = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (error) {
        DebugPrint("Self-check: the program file cannot be found\n");
        return 0;
    }
    int stamped = 0;
    uint32_t crc = 0;
    int intact = CheckLibraryFile(program.c_str(), &stamped, &crc);
    DebugPrint("Self-check: %s %s\n", program.c_str(),
               !intact   ? "FAILED"
               : stamped ? "passed"
                         : "not stamped");
    return intact;
}

}  // namespace

int RunCommandLineModes(const char* commandLine, const char* filterName, const char* filterFile) {
    BASALT_CHECK(commandLine);
    BASALT_CHECK(filterName);
    BASALT_CHECK(filterFile);
    if (!HasSwitch(commandLine, "-MetaSetup") && !HasSwitch(commandLine, "-MetaRemove") &&
        !HasSwitch(commandLine, "-ServerRestart")) {
        return 0;
    }
    // No debug output in these modes: the debug switches are not read.
    StartLibrary(0);
    // Always this order, whatever the order on the command line: a line with
    // both adds the filter and then removes it. Results are not reported.
    if (HasSwitch(commandLine, "-MetaSetupStart")) {
        AddFilterToMetabase(filterName, filterFile, FILTER_POSITION_START);
    }
    if (HasSwitch(commandLine, "-MetaSetupEnd")) {
        AddFilterToMetabase(filterName, filterFile, FILTER_POSITION_END);
    }
    if (HasSwitch(commandLine, "-MetaRemove")) RemoveFilterFromMetabase(filterName);
    if (HasSwitch(commandLine, "-ServerRestart")) RestartWebServer();
    StopLibrary();
    return 1;
}

int ProgramEntry(const char* commandLine) {
    if (RunCommandLineModes(commandLine, FILTER_NAME, FILTER_FILE)) return 0;

    StartLibrary(ParseDebugSwitches(commandLine));
    int exitCode = 0;
    if (!ProgramFileIntact()) {
        std::fprintf(stderr, "%s: the program file is damaged; install Tarvex again\n",
                     PROGRAM_TITLE);
        exitCode = 1;
    } else {
        DebugPrint("%s Version %s (%s)\n", PROGRAM_TITLE, PROGRAM_VERSION, PROGRAM_BUILD_KIND);
        std::fprintf(stderr, "%s: the configuration window is not available in this build\n",
                     PROGRAM_TITLE);
    }
    StopLibrary();
    if (exitCode == 0) DebugPrint("Successful Exit...\n");
    return exitCode;
}
