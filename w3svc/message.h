// The server's own view of one HTTP exchange: the request as parsed, the response head as the
// handlers build it (and filters change it), the header block that goes on the wire, and the
// tap that reads back what actually reached the client.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "str.h"

namespace w3svc {

// Header fields in arrival order; names keep their spelling, lookups ignore ASCII case.
class HeaderList {
public:
    const std::string* Find(std::string_view name) const;
    // Replaces the first field of that name (removing any others), or appends it.
    void Set(std::string_view name, std::string_view value);
    void Add(std::string_view name, std::string_view value);
    void Remove(std::string_view name);
    const std::vector<std::pair<std::string, std::string>>& Fields() const { return fields_; }

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

struct Request {
    std::string method;  // as sent, e.g. "GET"
    std::string target;  // the request-target as sent: path and query
    int version = 11;    // 10 or 11
    HeaderList headers;
    std::string body;
    bool keepAlive = true;  // what the client asked for (RFC 9112 section 9.3)
    std::string remoteAddr;
    uint16_t remotePort = 0;
    std::string localAddr;
    uint16_t localPort = 0;
    bool secure = false;  // came over TLS: HTTPS and the filters' fIsSecurePort say so

    std::string Path() const;   // target up to '?'
    std::string Query() const;  // after '?', empty when none
    std::string Protocol() const { return version == 10 ? "HTTP/1.0" : "HTTP/1.1"; }
    // The host name the client addressed: Host without its port, else the local address.
    std::string ServerName() const;
};

struct Response {
    int status = 200;
    HeaderList headers;
};

// Inline: header lookups call it for every field, and most calls end at the length.
inline bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && StrEqualNoCaseN(a.data(), b.data(), a.size());
}
// A header line or field value without the blanks around it and without a line's CR at its end.
std::string_view TrimField(std::string_view text);
// True when the comma-separated field value holds `token` (ASCII case ignored).
bool HasToken(std::string_view list, std::string_view token);

const char* ReasonPhrase(int status);

// "HTTP/1.1 <status> <reason>\r\n", every field, and the empty line.
std::string SerializeHead(const Response& response);

// A short error response: a text/html body naming the status goes to *body, and the head
// carries its Content-Type and Content-Length; `close` adds "Connection: close".
Response ErrorResponse(int status, bool close, std::string* body);

// RFC 9110 section 5.6.7 IMF-fixdate, and its parser (also accepts the two obsolete forms).
std::string HttpDate(std::time_t when);
// HttpDate of the current second, formatted once a second per thread.
const std::string& HttpDateNow();
std::optional<std::time_t> ParseHttpDate(std::string_view text);

// Follows the bytes written to the client for one response and reads back the final (non-1xx)
// header block, so that the connection's fate is decided from what the client actually got.
class WireTap {
public:
    void Reset(bool headRequest);
    // A HEAD response has no body whatever its head says (RFC 9110 section 9.3.2).
    void SetHeadRequest(bool headRequest) { head_ = headRequest; }
    void Observe(const char* data, size_t size);
    // Body bytes written past the tap (a file sent from the kernel), after the head.
    void ObserveBodyBytes(uint64_t size);

    bool HeaderSeen() const { return headerDone_; }
    int Status() const { return status_; }
    uint64_t BytesWritten() const { return total_; }
    // Whether the client can tell where this response ended and may send another request:
    // a well-formed final header block, no "Connection: close", and a body delimited by
    // Content-Length (all of it written) or chunked coding, or no body at all.
    bool AllowsReuse(int requestVersion) const;
    // Whether the client can tell from the header block that the body stopped short when the
    // connection closes now: chunked (the last chunk not sent) or a Content-Length not reached.
    bool CutShows() const;

private:
    void ParseHead();

    bool head_ = false;
    bool headerDone_ = false;
    std::string pending_;  // header bytes of the block being read
    int status_ = 0;
    bool valid_ = false;
    bool close_ = false;
    bool keepAliveToken_ = false;
    bool chunked_ = false;
    std::optional<uint64_t> length_;
    uint64_t bodyBytes_ = 0;
    uint64_t total_ = 0;
};

}  // namespace w3svc
