// Maps a request path onto the file system so that no URL reaches outside the document root
// or the cgi-bin directory: percent-escapes are decoded once, encoded slashes and NUL bytes are
// refused, dot segments (plain or encoded) are refused, and the final path is resolved with
// its symbolic links and must still lie below its root.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "file_handle.h"

namespace w3svc {

// A document root, opened once. Files below it are opened relative to its descriptor with
// openat2 (Linux 5.6), which refuses any step out of the root itself: one system call per
// request where resolving the path by name costs one per component.
class DocumentRoot {
public:
    // `path` is absolute and resolved (no symbolic links, no trailing '/').
    explicit DocumentRoot(std::string path);
    DocumentRoot(const DocumentRoot&) = delete;
    DocumentRoot& operator=(const DocumentRoot&) = delete;

    const std::string& Path() const { return path_; }
    // The root directory's descriptor (O_PATH), or -1.
    int Descriptor() const { return directory_.get(); }

private:
    std::string path_;
    FileHandle directory_;  // -1 when it could not be opened: paths are then resolved by name
};

struct MappedPath {
    int status = 0;       // 0 when mapped; else 400, 403 or 404
    std::string decoded;  // the decoded URL path ("/a/b.html")
    std::string file;     // resolved absolute path (exists when status is 0)
    bool trailingSlash = false;
    FileHandle handle;    // the file (or directory) opened for reading, when status is 0
    struct stat info {};  // its status, when status is 0
};

// Decodes %XX escapes (RFC 3986 section 2.1). False for a bad escape.
bool PercentDecode(std::string_view in, std::string* out);

// Decodes and checks `urlPath`, the request-target without its query; fills `decoded` and
// `trailingSlash` (no `file`). Absolute-form targets ("http://host/path", RFC 9112 section
// 3.2.2) are reduced to their path first. Empty segments are dropped.
MappedPath DecodeUrlPath(std::string_view urlPath);

// DecodeUrlPath, then opens the path below `root`.
MappedPath MapUrl(std::string_view urlPath, const DocumentRoot& root);

// Opens `decodedPath` (a decoded path from "/", without dot segments) below `root` and fills
// `file`, `handle` and `info`. Symbolic links are followed while they stay inside the root.
// Returns 0, 403 (the path leads out of the root, or may not be read) or 404.
int OpenBelow(const DocumentRoot& root, const std::string& decodedPath, MappedPath* mapped);

struct MappedScript {
    int status = 0;          // 0, 403 or 404
    std::string scriptName;  // URL of the program: "/cgi-bin/name"
    std::string file;        // resolved program file
    std::string pathInfo;    // decoded rest of the path after the program's name, or ""
};

// True when the (decoded) path addresses the CGI area "/cgi-bin/...".
bool IsCgiPath(std::string_view decodedPath);

// Maps "/cgi-bin/<program>[/extra/path]" onto an executable regular file directly inside
// `cgiBin`. `decodedPath` comes from DecodeUrlPath.
MappedScript MapScript(std::string_view decodedPath, const std::string& cgiBin);

}  // namespace w3svc
