// Maps a request path onto the file system so that no URL reaches outside the document root
// or the cgi-bin directory: percent-escapes are decoded once, encoded slashes and NUL bytes are
// refused, dot segments (plain or encoded) are refused, and the final path is resolved with
// its symbolic links and must still lie below its root.
#pragma once

#include <string>
#include <string_view>

namespace w3svc {

struct MappedPath {
    int status = 0;       // 0 when mapped; else 400, 403 or 404
    std::string decoded;  // the decoded URL path ("/a/b.html")
    std::string file;     // resolved absolute path (exists when status is 0)
    bool trailingSlash = false;
};

// Decodes %XX escapes (RFC 3986 section 2.1). False for a bad escape.
bool PercentDecode(std::string_view in, std::string* out);

// Decodes and checks `urlPath`, the request-target without its query; fills `decoded` and
// `trailingSlash` (no `file`). Absolute-form targets ("http://host/path", RFC 9112 section
// 3.2.2) are reduced to their path first. Empty segments are dropped.
MappedPath DecodeUrlPath(std::string_view urlPath);

// DecodeUrlPath, then resolves the path below `root` (itself already resolved).
MappedPath MapUrl(std::string_view urlPath, const std::string& root);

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
