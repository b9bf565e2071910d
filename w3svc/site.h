// What every connection of one server shares: its settings, the MIME table, the document
// root, the filters, the access log and whether the server is stopping.
#pragma once

#include <atomic>
#include <memory>

#include "access_log.h"
#include "filter_host.h"
#include "mime.h"
#include "options.h"
#include "urlmap.h"

namespace w3svc {

struct Site {
    Options options;
    MimeTypes mime;
    std::unique_ptr<DocumentRoot> root;  // options.documentRoot, opened by the server
    FilterSet* filters = nullptr;
    AccessLog* accessLog = nullptr;  // null when the log is switched off
    std::atomic<bool> stopping{false};
};

}  // namespace w3svc
