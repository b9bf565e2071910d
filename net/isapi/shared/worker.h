// The background worker: the filter's second long-lived thread, which
// announces in the event log that the filter has started and has shut down
// when the configuration asks for it ("NotifyStartStop"). The same module
// applies the keywords that concern the activity log and the notices
// ("NotifyStartStop", "LogDirectory", "LogEnabled") at every application of
// the configuration, and starts the thread at the first one.
//
// The notices are information events of the source named after the product,
// whose message module is elmsg.so in the module directory.
#pragma once

struct DataFile;

// Keeps the module directory (ending in '/'), the file stem (which forms the
// default log directory "<module directory>log-<stem>/"), the product name
// and the version; creates the worker lock and the stop signal. No thread
// runs yet. Returns 1, or 0 when the lock or the signal cannot be created.
int InitWorker(const char* baseDirectory, const char* fileStem, const char* productName,
               double version);
// Applies "NotifyStartStop" (default 0), "LogDirectory" (default the log
// directory above; a relative path lies below the module directory) and
// "LogEnabled" (default off; a value that is no yes/no word switches it on),
// each from its first entry; the activity log changes directory and switch in
// one step. With firstLoad 1 it starts the worker thread. The caller holds the
// rules lock. Returns 1.
int ApplyWorkerSettings(DataFile* file, int firstLoad);
// Stops the worker thread (waited for until it ends, with a debug line after
// 10 seconds) and frees the worker. Returns 1.
int StopWorker();
