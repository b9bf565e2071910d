// The system root: one directory that holds every stand-in store of this
// machine (registry, event log, metabase, service database, server logs).
// It is $TARVEX_SYSTEM_ROOT when set, else
// ${XDG_STATE_HOME:-$HOME/.local/state}/tarvex-system. It is created on first
// use (mode 0755, parents included).
#pragma once

#include <string>
#include <vector>

namespace platform {

// The root directory without a trailing '/'; empty when it cannot be created.
std::string SystemRoot();

// A path below the root: SystemPath("registry") gives "<root>/registry".
std::string SystemPath(const std::string& relative);

// Writes content to path atomically: a temporary file in the same directory,
// flushed to disk, then renamed over path. Returns false on any failure and
// leaves path as it was.
bool WriteFileAtomic(const std::string& path, const std::string& content);

// Reads a whole file. Returns false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string* content);

// The lines of a store file that carry content, each without its line end
// ("\n", or "\r\n" from a file edited elsewhere); blank lines and '#'
// comment lines are left out.
std::vector<std::string> StoreLines(const std::string& text);

// Splits a store line "name = value": the name without the spaces before
// '=', the value from after one optional space to the end of the line, so
// spaces inside and around it survive. False when the line has no '='.
bool SplitProperty(const std::string& line, std::string* name, std::string* value);

// Names in the stores (registry keys and values, metabase objects and
// properties, services) match without regard to ASCII case.
bool EqualNoCase(const std::string& a, const std::string& b);

// An exclusive advisory lock on a lock file, held between processes for the
// life of the object (flock). Used to serialise read-modify-write cycles on a
// store; readers take it too so that they never see half a change.
class FileLock {
public:
    explicit FileLock(const std::string& lockPath);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace platform
