// The "/copy" mode: the installer asks the launcher to copy one file, given
// as "/copy" + one separator + source path + ">" + destination path. It runs
// without any window.
#pragma once

#include <string>

namespace maintain {

// Exit codes of the program: 1 when it did its work (as the dialog also ends),
// 2 when "/copy" could not be carried out.
constexpr int EXIT_DONE = 1;
constexpr int EXIT_COPY_FAILED = 2;

// The command line the program was given: its arguments after the program's
// own name, joined by single blanks.
std::string CommandLine(int argc, char** argv);

// 1 when commandLine asks for the "/copy" mode (the exact characters anywhere).
int IsCopyCommand(const char* commandLine);

// Carries out "/copy" and returns the exit code. Failures are reported on
// standard error; a command without ">" copies nothing.
int RunCopyMode(const char* commandLine);

}  // namespace maintain
