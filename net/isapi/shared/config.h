// The configuration service: reads the filter's configuration file once at
// start and then watches it, and every file named by a "Monitor" keyword, so
// that a changed file takes effect within about ten seconds without a
// restart. Each successful read is applied in two steps: first the service's
// own keywords ("Debug", "DebugPath", "Monitor..."), then the settings handler
// (the filter's ApplyFilterConfig).
//
// The monitor thread wakes every 10 seconds, and at once when the kernel
// reports that a watched file was written, renamed into place or touched
// (inotify on the files' directories); either way it decides with the same
// change checks (size and time stamps), and a missing file counts as
// unchanged. A file still being written while it is read is read again.
#pragma once

struct DataFile;

// The settings handler: applies a parsed configuration file; firstLoad is 1
// for the read at start and 0 for a reload.
typedef int (*ConfigHandler)(DataFile* file, int firstLoad);

// Starts the service: reads configPath and, when that succeeds, applies it
// (firstLoad 1); then starts the monitor thread. baseDirectory is the module
// directory, ending in '/'. versionLine is the debug line written when the
// configuration switches the debug log file on ("Tarvex Version 2.02
// (Release)\n"). 1 when the monitor runs or only its start failed, 0 when the
// stop signal cannot be created or a path does not fit (reported; nothing is
// read, the defaults stay).
int StartConfigService(const char* baseDirectory, const char* configPath, ConfigHandler handler,
                       const char* versionLine);
// Stops the monitor thread and frees the service. A monitor that has not
// ended within 10 seconds (still applying a configuration) gets a debug line
// and is waited for until it ends: what it uses is never freed under it.
// Returns 1.
int StopConfigService();
// How long the stop waits before it writes that line; 0 or less restores
// the 10 seconds.
void SetConfigStopPatience(int milliseconds);

// Makes a configured path absolute: a path that begins with '/' is absolute,
// any other is taken below baseDirectory (one leading '\' dropped); every '\'
// becomes '/'. With trailing 1 the result ends in '/', with trailing 0 a
// trailing '/' is removed (a lone "/" stays). An empty path stays empty with
// trailing 0. 1 and the result in result[size]; 0 and an empty result when
// it does not fit (a cut path would name another file).
int ResolveFilterPath(const char* baseDirectory, const char* path, int trailing, char* result,
                      int size);
