/*
 * Turns an opened path and the request's headers into a reply ready to send. ServeStatic settles
 * the file first, then the method, the conditional headers and last the range, and each stage can
 * end the work with a reply of its own. The size, dates and tag come from the status of the very
 * descriptor that moves into the reply, so the head describes the file the body is read from.
 */
#include "static_files.h"

#include <sys/stat.h>

#include <charconv>
#include <iterator>
#include <optional>

#include "str.h"

namespace w3svc {

namespace {

// Both ends are inclusive, so 0 to 0 is one byte.
struct ByteRange {
    uint64_t first = 0;
    uint64_t last = 0;
};

// kNone leaves the whole file to be sent, kSatisfiable leads to 206 and kUnsatisfiable to 416.
enum class RangeResult { kNone, kSatisfiable, kUnsatisfiable };

// The whole text must be digits: "12x" fails on the end pointer, "-1" and "+1" on the sign, and a
// number beyond 64 bits on the error code.
bool ParseUint(std::string_view text, uint64_t* value) {
    if (text.empty()) return false;
    auto r = std::from_chars(text.data(), text.data() + text.size(), *value);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// RFC 9110 section 14.1.2. Several ranges, or a header we cannot read, are ignored (the
// whole file is sent), which the RFC allows.
RangeResult ParseRange(std::string_view header, uint64_t size, ByteRange* range) {
    header = Trimmed(header);
    if (header.size() < 6 || !EqualNoCase(header.substr(0, 6), "bytes=")) return RangeResult::kNone;
    std::string_view set = Trimmed(header.substr(6));
    if (set.find(',') != std::string_view::npos) return RangeResult::kNone;
    size_t dash = set.find('-');
    if (dash == std::string_view::npos) return RangeResult::kNone;
    std::string_view a = Trimmed(set.substr(0, dash)), b = Trimmed(set.substr(dash + 1));
    uint64_t first = 0, last = 0;
    if (a.empty()) {  // suffix range: the last b bytes
        if (!ParseUint(b, &last)) return RangeResult::kNone;
        if (last == 0 || size == 0) return RangeResult::kUnsatisfiable;
        // Of 1000 bytes, "-200" gives 800 to 999; "-5000" asks for more than there is and starts
        // at 0.
        range->first = last >= size ? 0 : size - last;
        range->last = size - 1;
        return RangeResult::kSatisfiable;
    }
    if (!ParseUint(a, &first)) return RangeResult::kNone;
    if (b.empty()) {
        // For an empty file the 0 is never used: the test of first against size below refuses
        // every start.
        last = size == 0 ? 0 : size - 1;
    } else if (!ParseUint(b, &last) || last < first) {
        // A reversed range such as 500-400 is malformed, not unsatisfiable, so it is ignored
        // whatever the file size.
        return RangeResult::kNone;
    }
    // Of 1000 bytes, 1000-1200 starts past the end and is refused, while 900-1200 is cut to
    // 900-999.
    if (first >= size) return RangeResult::kUnsatisfiable;
    range->first = first;
    range->last = last >= size ? size - 1 : last;
    return RangeResult::kSatisfiable;
}

// Tags are compared with their quotes, which Etag writes as well. Etag never writes a "W/" prefix,
// so only the client's side needs it stripped; without `weak` such a member cannot match.
bool EtagMatches(std::string_view list, const std::string& etag, bool weak) {
    const char* member = nullptr;
    size_t length = 0;
    for (const char* cursor = list.data();
         StrNextListMember(&cursor, list.data() + list.size(), &member, &length);) {
        std::string_view item(member, length);
        if (item == "*") return true;
        if (weak && item.rfind("W/", 0) == 0) item.remove_prefix(2);
        if (item == etag) return true;
    }
    return false;
}

// "<inode>-<size>-<mtime in ns>-<ctime in ns>" in hexadecimal: a new version of the file gets a
// new tag. The change time counts too: a rewrite can keep the size and set the modification time
// back (cp -p, reproducible builds), but the kernel moves the change time on every write.
std::string Etag(const struct stat& st) {
    // Four numbers of at most 16 hex digits, three dashes and two quotes make 69 characters, so
    // to_chars cannot run out of room and its error code is not looked at.
    char buffer[96];
    char* p = buffer;
    *p++ = '"';
    auto nanoseconds = [](const timespec& t) {
        return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
    };
    const uint64_t parts[] = {static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
                              nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
    for (size_t i = 0; i < std::size(parts); ++i) {
        if (i) *p++ = '-';
        p = std::to_chars(p, buffer + sizeof buffer, parts[i], 16).ptr;
    }
    *p++ = '"';
    return std::string(buffer, p);
}

StaticReply Simple(int status, const char* location) {
    StaticReply reply;
    reply.response = ErrorResponse(status, false, &reply.text);
    if (location) reply.response.headers.Set("Location", location);
    return reply;
}

}  // namespace

StaticReply ErrorReply(int status, bool close) {
    StaticReply reply;
    reply.response = ErrorResponse(status, close, &reply.text);
    return reply;
}

StaticReply ServeStatic(const Request& request, MappedPath mapped, const DocumentRoot& root,
                        const MimeTypes& mime) {
    // A failed mapping may have neither an open file nor a file status, so this must come before
    // any use of them.
    if (mapped.status != 0) return Simple(mapped.status, nullptr);
    bool get = request.method == "GET", head = request.method == "HEAD";
    if (S_ISDIR(mapped.info.st_mode)) {
        if (!mapped.trailingSlash) {  // relative links inside need the slash
            // The query survives the redirect: "/docs" with the query "a=1" goes to "/docs/?a=1".
            std::string location = request.Path() + "/";
            if (!request.Query().empty()) location += "?" + request.Query();
            StaticReply reply = Simple(301, location.c_str());
            if (!get && !head) reply = Simple(405, nullptr);
            return reply;
        }
        // The index page is held to the root like any other path.
        bool found = false;
        // The decoded path ends in a slash here, so the name is simply appended. The first regular
        // file wins, index.htm before index.html.
        for (const char* name : {"index.htm", "index.html"}) {
            MappedPath index;
            if (OpenBelow(root, mapped.decoded + name, &index) == 0 &&
                S_ISREG(index.info.st_mode)) {
                // OpenBelow fills in only the file name, handle and status; nothing else of
                // `mapped` may be read from here on.
                mapped = std::move(index);
                found = true;
                break;
            }
        }
        if (!found) return Simple(403, nullptr);  // no directory listings
    }
    // The mapping opens FIFOs and devices too; this is where they are turned away.
    if (!S_ISREG(mapped.info.st_mode)) return Simple(403, nullptr);
    if (!get && !head) {
        StaticReply reply = Simple(405, nullptr);
        reply.response.headers.Set("Allow", "GET, HEAD");
        return reply;
    }
    StaticReply reply;
    reply.file = std::move(mapped.handle);
    const std::string& path = mapped.file;
    const struct stat& st = mapped.info;
    uint64_t size = static_cast<uint64_t>(st.st_size);
    std::string etag = Etag(st);
    std::string lastModified = HttpDate(st.st_mtim.tv_sec);
    Response& r = reply.response;
    // Set before the conditional checks so that a 304 carries both validators as well.
    r.headers.Set("Last-Modified", lastModified);
    r.headers.Set("ETag", etag);

    // RFC 9110 section 13.2.2: If-None-Match wins over If-Modified-Since.
    bool notModified = false;
    if (const std::string* inm = request.headers.Find("If-None-Match")) {
        notModified = EtagMatches(*inm, etag, true);
    } else if (const std::string* ims = request.headers.Find("If-Modified-Since")) {
        auto since = ParseHttpDate(*ims);
        // HTTP dates have whole seconds, so the nanoseconds are left out of the comparison. A date
        // that cannot be parsed counts as modified, and the file is sent.
        notModified = since && st.st_mtim.tv_sec <= *since;
    }
    if (notModified) {
        r.status = 304;
        reply.file = FileHandle();
        return reply;
    }

    r.headers.Set("Content-Type", mime.TypeFor(path));
    r.headers.Set("Accept-Ranges", "bytes");
    reply.offset = 0;
    reply.length = size;
    // A HEAD request is answered as if it had no Range, with the length of the whole file.
    const std::string* range = get ? request.headers.Find("Range") : nullptr;
    if (range) {
        // If-Range (RFC 9110 section 13.1.5): the range applies only to the same version.
        if (const std::string* ifRange = request.headers.Find("If-Range")) {
            std::string_view v = Trimmed(*ifRange);
            // The match is exact: a weak tag never equals ours, and a date must be the very
            // Last-Modified text, not just a later one. Otherwise the whole file goes out.
            if (v != etag && v != lastModified) range = nullptr;
        }
    }
    ByteRange byteRange;
    RangeResult rangeResult = range ? ParseRange(*range, size, &byteRange) : RangeResult::kNone;
    if (rangeResult == RangeResult::kUnsatisfiable) {
        // Built afresh, so the file and the headers already set for it do not go out with the
        // error page.
        StaticReply bad = Simple(416, nullptr);
        bad.response.headers.Set("Content-Range", "bytes */" + std::to_string(size));
        return bad;
    }
    if (rangeResult == RangeResult::kSatisfiable) {
        r.status = 206;
        reply.offset = byteRange.first;
        // The end is inclusive: 900 to 999 is 100 bytes, sent with "bytes 900-999/1000".
        reply.length = byteRange.last - byteRange.first + 1;
        r.headers.Set("Content-Range", "bytes " + std::to_string(byteRange.first) + "-" +
                                           std::to_string(byteRange.last) + "/" +
                                           std::to_string(size));
    }
    r.headers.Set("Content-Length", std::to_string(reply.length));
    return reply;
}

}  // namespace w3svc
