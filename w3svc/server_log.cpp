#include "server_log.h"

#include <unistd.h>

#include <ctime>
#include <string>

namespace w3svc {

void ServerLog(std::string_view message) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::string line = std::string(stamp) + " w3svc: " + std::string(message) + "\n";
    // One write per line keeps lines of different threads apart.
    ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
}

}  // namespace w3svc
