/*
 * Looks up a file's content type in a single hash table keyed by extension. The constructor fills
 * the table and TypeFor only reads it; both pass extensions through Key, so stored and requested
 * spellings meet in the same form.
 */
#include "mime.h"

#include <fstream>
#include <sstream>

#include "str.h"

namespace w3svc {

namespace {

const char* const kBuiltIn[][2] = {
    {"html", "text/html"},        {"htm", "text/html"},
    {"css", "text/css"},          {"js", "text/javascript"},
    {"mjs", "text/javascript"},   {"json", "application/json"},
    {"txt", "text/plain"},        {"xml", "application/xml"},
    {"svg", "image/svg+xml"},     {"png", "image/png"},
    {"gif", "image/gif"},         {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},       {"ico", "image/vnd.microsoft.icon"},
    {"webp", "image/webp"},       {"pdf", "application/pdf"},
    {"zip", "application/zip"},   {"gz", "application/gzip"},
    {"wasm", "application/wasm"}, {"woff2", "font/woff2"},
    {"csv", "text/csv"},          {"md", "text/markdown"},
};

// Extensions are kept in capitals, so that a lookup ignores their case.
std::string Key(std::string_view extension) {
    // A copy is changed, since the view may point into the caller's file name.
    std::string key(extension);
    StrUpper(key.data());
    return key;
}

}  // namespace

MimeTypes::MimeTypes(const std::string& tablePath) {
    // The built-in pairs go in first, so a line of the table file naming the same extension
    // overwrites them.
    for (const auto& entry : kBuiltIn) byExtension_[Key(entry[0])] = entry[1];
    std::ifstream in(tablePath);
    std::string line;
    while (std::getline(in, line)) {
        if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string type, extension;
        // Blank lines and lines whose first word has no slash are skipped; a type without
        // extensions adds nothing.
        if (!(words >> type) || type.find('/') == std::string::npos) continue;
        while (words >> extension) byExtension_[Key(extension)] = type;
    }
}

std::string MimeTypes::TypeFor(std::string_view fileName) const {
    // The directory goes first, or the dot in "conf.d/readme" would count as an extension.
    size_t slash = fileName.rfind('/');
    if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
    size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    auto it = byExtension_.find(Key(fileName.substr(dot + 1)));
    if (it == byExtension_.end()) return "application/octet-stream";
    return it->second;
}

}  // namespace w3svc
