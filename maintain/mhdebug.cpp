/*
 * Formats debug lines and writes them to the sinks chosen by DebugSetOutput, and reports null
 * arguments in a message box. The sink bits and the log path are shared by the whole process;
 * until sinks are set, and after DebugClose, DebugPrint does nothing. The pointer check does not
 * depend on them.
 */
#include "mhdebug.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "mhmsgbox.h"

namespace mh {
namespace {

unsigned g_sinks = 0;
std::string g_logPath;

const char* BaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

}  // namespace

int DebugSetOutput(unsigned sinks, const char* logPath) {
    // Refused before anything is stored, so the earlier sinks and path stay in force.
    if ((sinks & DEBUG_SINK_LOGFILE) && (!logPath || !*logPath)) return 0;
    g_sinks = sinks;
    g_logPath = logPath ? logPath : "";
    return 1;
}

void DebugPrint(const char* format, ...) {
    if (g_sinks == 0 || !format) return;
    char line[DEBUG_LINE_SIZE];
    va_list args;
    va_start(args, format);
    // Leaves room for 4095 characters and the terminator.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);

    if (g_sinks & DEBUG_SINK_STDOUT) {
        std::fputs(line, stdout);
        std::fflush(stdout);
    }
    if (g_sinks & DEBUG_SINK_CONSOLE) std::fputs(line, stderr);
    if (g_sinks & DEBUG_SINK_LOGFILE) {
        // Reopened for every line so that the file may be moved or read meanwhile.
        if (std::FILE* file = std::fopen(g_logPath.c_str(), "a")) {
            std::fputs(line, file);
            std::fclose(file);
        }
    }
}

void DebugClose() {
    std::fflush(stdout);
    std::fflush(stderr);
    g_sinks = 0;
    g_logPath.clear();
}

int CheckPointer(const void* pointer, const char* argument, const char* file, unsigned line) {
    if (pointer) return 1;
    char text[DEBUG_LINE_SIZE];
    // BaseName shortens a path such as "maintain/launcher.cpp" to "launcher.cpp".
    std::snprintf(text, sizeof text, "Invalid pointer `%s' @ %s, Line %u\n",
                  argument ? argument : "?", file ? BaseName(file) : "?", line);
    ShowMessage("Debug", text, MessageIcon::Warning, MESSAGE_TASK_MODAL);
    return 0;
}

}  // namespace mh
