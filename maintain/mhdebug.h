// maintain's debug helpers: debug lines sent to the sinks that are switched
// on, and the pointer check every helper runs on its arguments.
#pragma once

namespace mh {

// Debug sinks, combined as a bit set; 0 switches debug output off.
enum : unsigned {
    DEBUG_SINK_LOGFILE = 0x1,  // appended to the log file
    DEBUG_SINK_CONSOLE = 0x2,  // the process's standard error (Linux has no console to allocate)
    DEBUG_SINK_STDOUT = 0x4,   // the process's standard output
};

// Size of the buffer every debug line is formatted into; longer lines are cut.
constexpr int DEBUG_LINE_SIZE = 4096;

// Chooses the sinks and the log file (NULL keeps none). Returns 0 when a log
// file is asked for without a path.
int DebugSetOutput(unsigned sinks, const char* logPath);
// Formats one line (the caller adds its own "\n") and writes it to every sink.
void DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Ends debug output: flushes the streams and switches every sink off.
void DebugClose();

// 1 when pointer is set. Otherwise shows the "Debug" box naming the argument,
// the source file and the line, and returns 0 so that the helper can refuse.
int CheckPointer(const void* pointer, const char* argument, const char* file, unsigned line);

}  // namespace mh

#define MH_CHECK(pointer) ::mh::CheckPointer((pointer), #pointer, __FILE__, __LINE__)
