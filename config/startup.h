// Start-up of the configuration program: the unattended command-line modes
// that install the filter, remove it or restart the web service, and the
// order in which the program starts and stops.
#pragma once

#include <string>

// Runs the unattended modes the command line asks for ("-MetaSetupStart",
// "-MetaSetupEnd", "-MetaRemove", "-ServerRestart", found anywhere, ASCII
// case ignored) in that fixed order, silently. 1 when it asked for one (the
// work is done), 0 when the interactive program is to start.
int RunCommandLineModes(const char* commandLine, const char* filterName, const char* filterFile);

// The whole program with its arguments. Returns the exit code: 0, or 1 when
// there is no display to show the window on or the program file is damaged.
int ProgramEntry(int argc, char** argv);
// The program's arguments joined by blanks: the command line the switches
// are searched in.
std::string JoinCommandLine(int argc, char** argv);
// 1 when a window system can be reached: a Qt platform is named, or the X or
// Wayland display of the environment answers.
int DisplayAvailable();
