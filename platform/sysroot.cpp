/*
 * Finds the directory that holds the system's stores and supplies the file, lock and text helpers
 * for them. SystemPath builds on SystemRoot, which creates the directory when needed, and both
 * return an empty string when there is none. A store is changed by taking a FileLock, reading with
 * ReadWholeFile and StoreLines, and saving with WriteFileAtomic; these do no locking themselves,
 * so the caller must hold the lock across all of them.
 */
#include "sysroot.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

std::string DefaultRoot() {
    if (const char* root = std::getenv("TARVEX_SYSTEM_ROOT"); root != nullptr && *root != '\0') {
        return root;
    }
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state != '\0') {
        return std::string(state) + "/tarvex-system";
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr && *home != '\0' ? home : "/tmp") +
           "/.local/state/tarvex-system";
}

}  // namespace

std::string SystemRoot() {
    // Read anew on every call: tests switch roots by changing the variable.
    std::string root = DefaultRoot();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::error_code error;
    std::filesystem::create_directories(root, error);
    if (!std::filesystem::is_directory(root, error)) return {};
    return root;
}

std::string SystemPath(const std::string& relative) {
    std::string root = SystemRoot();
    if (root.empty()) return {};
    return root + "/" + relative;
}

// The temporary file lies in the target's own directory because rename is atomic only within one
// file system. The data is synced before the rename, so that the final name is not given to
// content still on its way to the disk.
bool WriteFileAtomic(const std::string& path, const std::string& content) {
    std::string temporary = path + ".tmp-XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0) return false;
    const char* data = content.data();
    size_t left = content.size();
    bool ok = true;
    while (left > 0) {
        ssize_t written = write(fd, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            ok = false;
            break;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    ok = ok && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
    // close stands first in the expression so that it runs even when ok is already false.
    ok = (close(fd) == 0) && ok;
    if (ok && rename(temporary.c_str(), path.c_str()) == 0) return true;
    unlink(temporary.c_str());
    return false;
}

bool ReadWholeFile(const std::string& path, std::string* content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return false;
    *content = buffer.str();
    return true;
}

std::vector<std::string> StoreLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t position = 0;
    while (position < text.size()) {
        size_t end = text.find('\n', position);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(position, end - position);
        position = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        lines.push_back(std::move(line));
    }
    return lines;
}

// Splits at the first '=' and drops one space after it, so "Argument = --mode=fast" gives
// "Argument" and "--mode=fast", and further leading spaces of a value survive.
bool SplitProperty(const std::string& line, std::string* name, std::string* value) {
    size_t equals = line.find('=');
    if (equals == std::string::npos) return false;
    *name = line.substr(0, equals);
    while (!name->empty() && name->back() == ' ') name->pop_back();
    size_t valueStart = equals + 1;
    if (valueStart < line.size() && line[valueStart] == ' ') ++valueStart;
    *value = line.substr(valueStart);
    return true;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    // ASCII only: names are compared the same way in every locale.
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [&](unsigned char x, unsigned char y) { return lower(x) == lower(y); });
}

FileLock::FileLock(const std::string& lockPath) {
    // The lock belongs to the open file, which a started program would share through an inherited
    // descriptor; O_CLOEXEC keeps it from holding the lock on.
    fd_ = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return;
    // Waits without a time limit, and a signal only restarts the wait. After another error fd_ is
    // -1, which leaves the destructor nothing to close.
    while (flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(fd_);
            fd_ = -1;
            return;
        }
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
}

}  // namespace platform
