// The server's own messages (start, stop, filters loaded or skipped, failures): one line each on
// standard error with a UTC time stamp, written whole even from many threads.
#pragma once

#include <string_view>

namespace w3svc {

void ServerLog(std::string_view message);

}  // namespace w3svc
