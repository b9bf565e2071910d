/*
 * Supplies the HTTP message handling around a response: looking up and editing header fields,
 * splitting the request target, writing response heads and dates, and watching what was sent.
 * Field names are matched through EqualNoCase, and lists such as Connection through HasToken.
 * WireTap must be Reset for each response and then be shown its bytes in sending order: it buffers
 * the head until the empty line, parses it once, and from there only counts. AllowsReuse and
 * CutShows then judge the connection from the parsed head and that count.
 */
#include "message.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace w3svc {

// Returns a view into the caller's characters, so it lives no longer than they do.
std::string_view TrimField(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // CR is stripped at the end only: WireTap::ParseHead cuts lines at LF, which leaves the CR of
    // a CRLF as the last character.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool HasToken(std::string_view list, std::string_view token) {
    const char* member = nullptr;
    size_t length = 0;
    for (const char* cursor = list.data();
         StrNextListMember(&cursor, list.data() + list.size(), &member, &length);) {
        // Whole members are compared, so "close" is found in "keep-alive, close" but not in
        // "closed".
        if (EqualNoCase(std::string_view(member, length), token)) return true;
    }
    return false;
}

// Gives the first match, or null when there is none; a field with an empty value is still found.
// The pointer goes into the list, so do not keep it across Set, Add or Remove.
const std::string* HeaderList::Find(std::string_view name) const {
    for (const auto& field : fields_)
        if (EqualNoCase(field.first, name)) return &field.second;
    return nullptr;
}

// Leaves exactly one field of that name, at the place of the first match and with its existing
// spelling. With A:1, B:2, a:3, setting A to 9 gives A:9, B:2.
void HeaderList::Set(std::string_view name, std::string_view value) {
    auto it = std::find_if(fields_.begin(), fields_.end(),
                           [&](const auto& f) { return EqualNoCase(f.first, name); });
    if (it == fields_.end()) {
        Add(name, value);
        return;
    }
    // The new string is complete before the old one is replaced, so `value` may be a view of this
    // field or of a duplicate erased next.
    it->second = std::string(value);
    fields_.erase(std::remove_if(it + 1, fields_.end(),
                                 [&](const auto& f) { return EqualNoCase(f.first, name); }),
                  fields_.end());
}

// Does not look for an existing field of the name, so repeated fields stay separate and in order;
// use Set to replace.
void HeaderList::Add(std::string_view name, std::string_view value) {
    if (fields_.empty()) fields_.reserve(16);  // a typical head at once, not by doubling
    fields_.emplace_back(std::string(name), std::string(value));
}

void HeaderList::Remove(std::string_view name) {
    fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                                 [&](const auto& f) { return EqualNoCase(f.first, name); }),
                  fields_.end());
}

std::string Request::Path() const {
    // Without a '?', find returns npos and substr takes the whole target.
    return target.substr(0, target.find('?'));
}

std::string Request::Query() const {
    size_t q = target.find('?');
    // Only the first '?' splits: "/a?x?y" gives "x?y". "/a" and "/a?" both give an empty query.
    return q == std::string::npos ? std::string() : target.substr(q + 1);
}

std::string Request::ServerName() const {
    const std::string* host = headers.Find("Host");
    if (!host || host->empty()) return localAddr;
    std::string_view h = *host;
    // Has to be tested before the search for a port, since the address contains colons itself.
    // "[::1]:80" gives "[::1]", brackets included; with no closing bracket the whole value is
    // returned.
    if (h.front() == '[') {  // IPv6 literal, RFC 3986 section 3.2.2
        size_t close = h.find(']');
        return std::string(h.substr(0, close == std::string_view::npos ? h.size() : close + 1));
    }
    return std::string(h.substr(0, h.find(':')));
}

// The result is a string literal and never null, so callers use it unchecked; a status not listed
// here gives "Unknown".
const char* ReasonPhrase(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Content Too Large";
        case 414:
            return "URI Too Long";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "Unknown";
    }
}

std::string SerializeHead(const Response& response) {
    const char* reason = ReasonPhrase(response.status);
    // Room for "HTTP/1.1 ", the status with the space after it (at most 11 + 1 characters), the
    // reason and two line ends. For 200 without fields that is 27, of which 19 are used. Each
    // field adds 4 for ": " and its line end.
    size_t size = 9 + 12 + std::strlen(reason) + 2 + 2;
    for (const auto& [name, value] : response.headers.Fields())
        size += name.size() + value.size() + 4;
    std::string out;
    out.reserve(size);
    char status[12];
    // Twelve characters hold any 32-bit int, sign included, so the conversion cannot run out of
    // room. to_chars adds no NUL; `end` marks where the digits stop.
    auto [end, ec] = std::to_chars(status, status + sizeof status, response.status);
    (void)ec;
    out += "HTTP/1.1 ";
    out.append(status, end);
    out += ' ';
    out += reason;
    out += "\r\n";
    for (const auto& [name, value] : response.headers.Fields()) {
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    }
    out += "\r\n";
    return out;
}

// The page goes to `body`, which must not be null, and is not part of the returned response.
// Content-Length is taken from it here, so the caller must not alter the text before sending it.
Response ErrorResponse(int status, bool close, std::string* body) {
    std::string code = std::to_string(status) + " " + ReasonPhrase(status);
    *body = "<!DOCTYPE html>\n<html><head><title>" + code + "</title></head><body><h1>" + code +
            "</h1></body></html>\n";
    Response response;
    response.status = status;
    response.headers.Set("Content-Type", "text/html; charset=utf-8");
    response.headers.Set("Content-Length", std::to_string(body->size()));
    if (close) response.headers.Set("Connection", "close");
    return response;
}

std::string HttpDate(std::time_t when) {
    // Computed directly (days to civil date, H. Hinnant's algorithm): strftime and gmtime_r
    // take the C library's time-zone lock, on every response.
    static const char kDays[] = "ThuFriSatSunMonTueWed";  // 1970-01-01 was a Thursday
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    int64_t seconds = when;
    // Rounds down, where plain division would round towards zero. For -1 second, days is -1 and
    // rest 86399, which is 23:59:59 on 31 December 1969.
    int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    int64_t rest = seconds - days * 86400;
    // The remainder of a negative day count is negative, hence the second step: day -1 gives 6,
    // "Wed".
    int weekday = static_cast<int>(((days % 7) + 7) % 7);
    // Counts days from 1 March of year 0, so that a leap day is the last day of its year. An era
    // is 400 years, or 146097 days. 1 January 1970 is day 0: z 719468, era 4, doe 135080.
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365; the example gives year 369 of the era, and
    // doy 306.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months are numbered from March, and five in a row from there have 153 days. Day 306 gives mp
    // 10, which becomes day 1 of month 1.
    int64_t mp = (5 * doy + 2) / 153;
    int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the March-based year but belong to the next calendar year: 369 +
    // 1600 + 1 = 1970.
    int64_t year = yoe + era * 400 + (month <= 2);
    if (year < 0 || year > 9999) {  // not four digits: the general formatter
        std::tm tm{};
        gmtime_r(&when, &tm);
        char buffer[64];
        std::strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S GMT", &tm);
        return buffer;
    }
    // Exactly the length of "Thu, 01 Jan 1970 00:00:00 GMT", with no room for a NUL, so the string
    // is built with an explicit size. The fixed offsets hold only for a four-digit year.
    char out[29];
    auto two = [](char* p, int v) {
        p[0] = static_cast<char>('0' + v / 10);
        p[1] = static_cast<char>('0' + v % 10);
    };
    std::memcpy(out, kDays + weekday * 3, 3);
    out[3] = ',';
    out[4] = ' ';
    two(out + 5, day);
    out[7] = ' ';
    std::memcpy(out + 8, kMonths + (month - 1) * 3, 3);
    out[11] = ' ';
    two(out + 12, static_cast<int>(year / 100));
    two(out + 14, static_cast<int>(year % 100));
    out[16] = ' ';
    two(out + 17, static_cast<int>(rest / 3600));
    out[19] = ':';
    two(out + 20, static_cast<int>(rest / 60 % 60));
    out[22] = ':';
    two(out + 23, static_cast<int>(rest % 60));
    std::memcpy(out + 25, " GMT", 4);
    return std::string(out, sizeof out);
}

// Formats once per second and thread, without a lock. The reference is to this thread's own
// string, which a later call may rewrite; copy it to keep it.
const std::string& HttpDateNow() {
    thread_local std::time_t second = -1;
    thread_local std::string text;
    std::time_t now = std::time(nullptr);
    if (now != second) {
        second = now;
        text = HttpDate(now);
    }
    return text;
}

std::optional<std::time_t> ParseHttpDate(std::string_view text) {
    // IMF-fixdate, RFC 850 and asctime forms (RFC 9110 section 5.6.7).
    static const char* const kFormats[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT",
                                           "%a %b %e %H:%M:%S %Y"};
    std::string value(TrimField(text));
    for (const char* format : kFormats) {
        // Cleared for each form, because a failed strptime may already have filled in some fields.
        std::tm tm{};
        const char* end = strptime(value.c_str(), format, &tm);
        // The form must use up the whole value; text after the date makes it fail. timegm reads
        // the fields as UTC and ignores the weekday, so a wrong day name does not matter.
        if (end && *end == '\0') return timegm(&tm);
    }
    return std::nullopt;
}

// `headRequest` has to be known in advance: the answer to HEAD may carry a Content-Length although
// no body follows.
void WireTap::Reset(bool headRequest) {
    *this = WireTap();
    head_ = headRequest;
}

// Blocks may be cut anywhere, even inside the empty line, and one block may hold an interim head,
// the final head and body bytes.
void WireTap::Observe(const char* data, size_t size) {
    total_ += size;
    while (size > 0) {
        if (headerDone_) {
            bodyBytes_ += size;
            return;
        }
        // Header bytes: collect until the empty line, then parse.
        size_t before = pending_.size();
        pending_.append(data, size);
        size_t end = pending_.find("\r\n\r\n");
        size_t mark = 4;
        size_t lfEnd = pending_.find("\n\n");
        // An empty line made of bare LFs ends the head too. Whichever form comes first wins, so a
        // blank line in the body cannot be mistaken for it.
        if (lfEnd != std::string::npos && (end == std::string::npos || lfEnd < end)) {
            end = lfEnd;
            mark = 2;
        }
        if (end == std::string::npos) {
            // Limits how much is buffered. With valid_ false, neither AllowsReuse nor CutShows
            // will say yes for this response.
            if (pending_.size() > 1 << 20) {  // no header block at all: treat as opaque
                valid_ = false;
                headerDone_ = true;
            }
            return;
        }
        // Only the part of the head that lies in this block. With 50 bytes pending up to "\r\n\r"
        // and "\nabc" arriving, end is 47, so used is 47 + 4 - 50 = 1 and "abc" is left as body.
        // It is at least 1, as the earlier bytes held no empty line, so the loop advances.
        size_t used = end + mark - before;
        pending_.resize(end + mark);
        ParseHead();
        data += used;
        size -= used;
    }
}

// For body bytes that are not passed to Observe. They bypass the head search, so the head must
// have been observed in full before.
void WireTap::ObserveBodyBytes(uint64_t size) {
    total_ += size;
    bodyBytes_ += size;
}

void WireTap::ParseHead() {
    std::string_view head = pending_;
    size_t eol = head.find('\n');
    std::string_view statusLine = TrimField(head.substr(0, eol));
    int status = 0;
    valid_ = false;
    // "HTTP/1.1 200" is the shortest line accepted, 12 characters with the status at offset 9. All
    // three must be digits to be read: "20x" stops early and makes the head invalid.
    if (statusLine.size() >= 12 && statusLine.substr(0, 5) == "HTTP/") {
        auto digits = statusLine.substr(9, 3);
        auto r = std::from_chars(digits.data(), digits.data() + 3, status);
        valid_ = r.ec == std::errc() && r.ptr == digits.data() + 3;
    }
    if (valid_ && status >= 100 && status < 200) {
        // headerDone_ stays false, so Observe takes the bytes that follow as a new head.
        pending_.clear();  // interim response: the final one follows
        return;
    }
    status_ = status;
    headerDone_ = true;
    size_t pos = eol == std::string_view::npos ? head.size() : eol + 1;
    while (pos < head.size()) {
        size_t next = head.find('\n', pos);
        if (next == std::string_view::npos) next = head.size();
        std::string_view line = TrimField(head.substr(pos, next - pos));
        pos = next + 1;
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = line.substr(0, colon);
        std::string_view value = TrimField(line.substr(colon + 1));
        if (EqualNoCase(name, "Connection")) {
            // Connection may occur more than once; a "close" seen in one field is not undone by
            // another.
            close_ = close_ || HasToken(value, "close");
            keepAliveToken_ = keepAliveToken_ || HasToken(value, "keep-alive");
        } else if (EqualNoCase(name, "Transfer-Encoding")) {
            chunked_ = HasToken(value, "chunked");
        } else if (EqualNoCase(name, "Content-Length")) {
            uint64_t n = 0;
            auto r = std::from_chars(value.data(), value.data() + value.size(), n);
            // The whole value must be one number that fits. Repeating 12 is accepted; 12 followed
            // by 13, or "12, 12" in one field, makes the head invalid.
            if (r.ec == std::errc() && r.ptr == value.data() + value.size() &&
                (!length_ || *length_ == n))
                length_ = n;
            else
                valid_ = false;  // unreadable or conflicting lengths
        }
    }
    // Cleared last, since every view above points into pending_.
    pending_.clear();
}

bool WireTap::AllowsReuse(int requestVersion) const {
    if (!headerDone_ || !valid_ || close_) return false;
    if (requestVersion == 10 && !keepAliveToken_) return false;
    // These responses end with their head, whatever length it states. A counted body byte would be
    // read by the client as the start of the next response.
    bool bodiless = head_ || status_ == 204 || status_ == 304;
    if (bodiless) return bodyBytes_ == 0;
    // The count includes the chunk framing and there is no length to hold it against. Whether the
    // last chunk was sent is not tracked here; the caller has to know.
    if (chunked_) return true;
    // Without a length only closing ends the body, so there is no reuse. With one the count must
    // match: for 10, neither 9 nor 11 will do.
    return length_ && bodyBytes_ == *length_;
}

// Tells whether a client would notice if the connection closed now. With Content-Length 100 and 60
// bytes counted it would; with neither a length nor chunks, the close looks like the normal end of
// the body.
bool WireTap::CutShows() const {
    if (!headerDone_ || !valid_ || head_ || status_ == 204 || status_ == 304) return false;
    return chunked_ || (length_ && bodyBytes_ < *length_);
}

}  // namespace w3svc
