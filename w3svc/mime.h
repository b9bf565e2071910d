// Content types by file extension: the system's table (/etc/mime.types) over a built-in list
// of the common web types, so that a machine without the table still serves correct types.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace w3svc {

class MimeTypes {
public:
    // The built-in list, then every line of `tablePath` ("type ext ext ..."; '#' comments).
    // A missing or unreadable table leaves the built-in list alone.
    explicit MimeTypes(const std::string& tablePath = "/etc/mime.types");

    // Type for a file name by its last extension, ignoring case; "application/octet-stream"
    // when unknown. No charset is added: the server cannot know a file's encoding.
    std::string TypeFor(std::string_view fileName) const;

private:
    std::unordered_map<std::string, std::string> byExtension_;
};

}  // namespace w3svc
