// Static files: GET and HEAD with validators (strong ETag, Last-Modified), conditional
// requests (RFC 9110 section 13) and single byte ranges (RFC 9110 section 14).
#pragma once

#include <cstdint>
#include <string>

#include "file_handle.h"
#include "message.h"
#include "mime.h"
#include "urlmap.h"

namespace w3svc {

// What to send: a response head, and a body that is either `text` or `length` bytes of `file`
// from `offset` (left out by the sender for HEAD).
struct StaticReply {
    Response response;
    std::string text;
    FileHandle file;
    uint64_t offset = 0;
    uint64_t length = 0;
};

// `mapped` is MapUrl's result for the request's path below `root`; its open file becomes the
// reply's.
StaticReply ServeStatic(const Request& request, MappedPath mapped, const DocumentRoot& root,
                        const MimeTypes& mime);

// The reply for an error status: a short page, "Connection: close" when `close`.
StaticReply ErrorReply(int status, bool close);

}  // namespace w3svc
