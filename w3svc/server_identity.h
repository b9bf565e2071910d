// The name the server gives itself: the Server field of the responses it builds, and
// SERVER_SOFTWARE for filters and CGI programs.
#pragma once

namespace w3svc {

inline constexpr char kServerIdentity[] = "w3svc/1.0";

}  // namespace w3svc
