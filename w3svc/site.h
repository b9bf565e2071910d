// What every connection of one server shares: its settings, the MIME table, the filters, the
// access log and whether the server is stopping.
#pragma once

#include <atomic>

#include "access_log.h"
#include "filter_host.h"
#include "mime.h"
#include "options.h"

namespace w3svc {

struct Site {
    Options options;
    MimeTypes mime;
    FilterSet* filters = nullptr;
    AccessLog* accessLog = nullptr;  // null when the log is switched off
    std::atomic<bool> stopping{false};
};

}  // namespace w3svc
