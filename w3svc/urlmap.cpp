#include "urlmap.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "str.h"

namespace w3svc {

namespace {

bool Below(const std::string& path, const std::string& root) {
    if (root == "/") return true;
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

// Resolves `path`; 404 when it does not exist, 403 when it leads out of `root`.
int Resolve(const std::string& path, const std::string& root, std::string* resolved) {
    char buffer[PATH_MAX];
    if (!realpath(path.c_str(), buffer)) return errno == EACCES ? 403 : 404;
    *resolved = buffer;
    return Below(*resolved, root) ? 0 : 403;
}

// O_NONBLOCK: opening a FIFO that a document root happens to hold must not stall the thread;
// it has no effect on reading regular files. The type is checked after the open.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// Set once openat2 turns out to be missing (kernel before 5.6) or forbidden (a seccomp
// filter answering ENOSYS or EPERM); from then on every path is resolved by name.
std::atomic<bool> openat2Missing{false};

// Opens `relative` below `directory` without following any symbolic link and without leaving
// the directory. -1 with errno: ELOOP or EXDEV when a link (or an escape) is in the way.
int OpenBeneath(int directory, const char* relative) {
    open_how how{};
    how.flags = static_cast<uint64_t>(kOpenFlags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    return static_cast<int>(syscall(SYS_openat2, directory, relative, &how, sizeof how));
}

int Opened(int fd, MappedPath* mapped) {
    if (fd < 0) return errno == EACCES ? 403 : 404;
    mapped->handle = FileHandle(fd);
    return fstat(fd, &mapped->info) == 0 ? 0 : 404;
}

}  // namespace

DocumentRoot::DocumentRoot(std::string path)
    : path_(std::move(path)), directory_(open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

int OpenBelow(const DocumentRoot& root, const std::string& decodedPath, MappedPath* mapped) {
    const std::string& base = root.Path();
    mapped->file = base == "/" ? decodedPath : base + decodedPath;
    while (mapped->file.size() > 1 && mapped->file.back() == '/') mapped->file.pop_back();
    if (root.Descriptor() >= 0 && !openat2Missing.load(std::memory_order_relaxed)) {
        // The common case, a path without symbolic links: one call, and the file name is
        // the root plus the path.
        const char* relative = decodedPath.c_str() + 1;
        int fd = OpenBeneath(root.Descriptor(), *relative ? relative : ".");
        if (fd >= 0) return Opened(fd, mapped);
        switch (errno) {
            case ENOSYS:
            case EPERM:
            case EINVAL:
            case E2BIG:
                openat2Missing.store(true, std::memory_order_relaxed);
                break;
            case ELOOP:
            case EXDEV:
                break;  // a symbolic link on the way: resolved by name below
            default:
                return Opened(fd, mapped);
        }
    }
    // By name: the links resolved, the result checked against the root, the file opened.
    std::string resolved;
    int status = Resolve(mapped->file, base, &resolved);
    if (status != 0) return status;
    mapped->file = std::move(resolved);
    return Opened(open(mapped->file.c_str(), kOpenFlags), mapped);
}

bool PercentDecode(std::string_view in, std::string* out) {
    out->clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out->push_back(in[i]);
            continue;
        }
        uint64_t byte = 0;
        if (i + 2 >= in.size() || !StrParseHexN(in.data() + i + 1, 2, &byte)) return false;
        out->push_back(static_cast<char>(byte));
        i += 2;
    }
    return true;
}

MappedPath DecodeUrlPath(std::string_view urlPath) {
    MappedPath result;
    if (urlPath.rfind("http://", 0) == 0 || urlPath.rfind("https://", 0) == 0) {
        size_t start = urlPath.find("//") + 2;
        size_t slash = urlPath.find('/', start);
        urlPath = slash == std::string_view::npos ? std::string_view("/") : urlPath.substr(slash);
    }
    if (urlPath.empty() || urlPath.front() != '/') {
        result.status = 400;
        return result;
    }
    // Segments are checked before decoding for "%2F" (an encoded slash would hide a segment
    // boundary) and after decoding for dot segments and NUL.
    std::string decoded;  // one segment
    result.decoded.reserve(urlPath.size() + 1);
    size_t pos = 1;
    while (pos <= urlPath.size()) {
        size_t next = urlPath.find('/', pos);
        if (next == std::string_view::npos) next = urlPath.size();
        if (!PercentDecode(urlPath.substr(pos, next - pos), &decoded)) {
            result.status = 400;
            return result;
        }
        if (decoded.find('/') != std::string::npos || decoded.find('\0') != std::string::npos) {
            result.status = 404;
            return result;
        }
        if (decoded == "." || decoded == "..") {
            result.status = 403;
            return result;
        }
        if (!decoded.empty()) {
            result.decoded += '/';
            result.decoded += decoded;
        }
        pos = next + 1;
    }
    result.trailingSlash = urlPath.back() == '/';
    if (result.decoded.empty() || result.trailingSlash) result.decoded += "/";
    return result;
}

MappedPath MapUrl(std::string_view urlPath, const DocumentRoot& root) {
    MappedPath result = DecodeUrlPath(urlPath);
    if (result.status == 0) result.status = OpenBelow(root, result.decoded, &result);
    return result;
}

bool IsCgiPath(std::string_view decodedPath) {
    return decodedPath == "/cgi-bin" || decodedPath.rfind("/cgi-bin/", 0) == 0;
}

MappedScript MapScript(std::string_view decodedPath, const std::string& cgiBin) {
    MappedScript result;
    std::string_view rest = decodedPath.size() > 9 ? decodedPath.substr(9) : std::string_view();
    size_t slash = rest.find('/');
    std::string name(rest.substr(0, slash));
    if (name.empty()) {
        result.status = 403;  // no listing of the program directory
        return result;
    }
    if (slash != std::string_view::npos) result.pathInfo = std::string(rest.substr(slash));
    result.scriptName = "/cgi-bin/" + name;
    std::string resolved;
    char buffer[PATH_MAX];
    if (!realpath(cgiBin.c_str(), buffer)) {
        result.status = 404;
        return result;
    }
    std::string root = buffer;
    result.status = Resolve(root + "/" + name, root, &resolved);
    if (result.status != 0) return result;
    struct stat st {};
    if (stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        result.status = S_ISDIR(st.st_mode) ? 403 : 404;
        return result;
    }
    if (access(resolved.c_str(), X_OK) != 0) {
        result.status = 403;
        return result;
    }
    result.file = resolved;
    return result;
}

}  // namespace w3svc
