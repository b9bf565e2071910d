// Fuzzes w3svc's reading of requests: Beast's request parser set up with the server's limits,
// then the server's own request record (path, query, host name, tokens, dates), and the wire
// tap that reads back a response head. The input is read once whole and once cut into the
// pieces that reads from a socket may bring: both must give the same result.
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "message.h"
#include "options.h"

namespace http = boost::beast::http;

namespace {

struct Parsed {
    bool done = false;
    w3svc::Request request;
};

// Feeds the pieces as a connection does: unconsumed bytes stay in the buffer for the next put.
Parsed Parse(const std::vector<std::string_view>& pieces) {
    static const w3svc::Options options;
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(options.maxUri + options.maxHeader));
    parser.body_limit(options.maxBody);
    parser.eager(true);
    Parsed result;
    std::string buffer;
    boost::system::error_code ec;
    for (std::string_view piece : pieces) {
        buffer += piece;
        while (!buffer.empty() && !parser.is_done()) {
            const size_t used = parser.put(boost::asio::buffer(buffer.data(), buffer.size()), ec);
            buffer.erase(0, used);
            if (ec == http::error::need_more || (!ec && used == 0)) break;
            if (ec) return result;
        }
        if (parser.is_done()) break;
    }
    if (!parser.is_done()) return result;
    result.done = true;
    const auto& message = parser.get();
    w3svc::Request& request = result.request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.version = static_cast<int>(message.version());
    request.keepAlive = message.keep_alive();
    for (const auto& field : message)
        request.headers.Add(
            std::string_view(field.name_string().data(), field.name_string().size()),
            std::string_view(field.value().data(), field.value().size()));
    request.body = message.body();
    request.localAddr = "127.0.0.1";
    return result;
}

bool SameRequest(const w3svc::Request& a, const w3svc::Request& b) {
    return a.method == b.method && a.target == b.target && a.version == b.version &&
           a.keepAlive == b.keepAlive && a.headers.Fields() == b.headers.Fields() &&
           a.body == b.body;
}

// What the server derives from a request it accepted.
void CheckRequest(const w3svc::Request& request) {
    const std::string path = request.Path();
    const std::string query = request.Query();
    fuzz::Require(path.find('?') == std::string::npos, "a '?' in the path");
    fuzz::Require(request.target == path || request.target == path + "?" + query,
                  "path and query do not make the target");
    const std::string host = request.ServerName();
    const std::string* field = request.headers.Find("Host");
    fuzz::Require(field && !field->empty() ? field->find(host) == 0 : host == request.localAddr,
                  "the server name is not taken from Host");
    if (const std::string* connection = request.headers.Find("Connection"))
        fuzz::Require(!w3svc::HasToken(*connection, "close") || !request.keepAlive,
                      "kept alive though the client said close");
    for (const char* name : {"If-Modified-Since", "If-Unmodified-Since", "Date"}) {
        const std::string* date = request.headers.Find(name);
        if (!date) continue;
        const auto when = w3svc::ParseHttpDate(*date);
        // Four-digit years: the range an IMF-fixdate can carry.
        if (when && *when >= -62135596800 && *when <= 253402300799)
            fuzz::Require(w3svc::ParseHttpDate(w3svc::HttpDate(*when)) == when,
                          "a date does not read back");
    }
}

struct TapView {
    bool seen;
    int status;
    uint64_t bytes;
    bool reuse10;
    bool reuse11;
    bool operator==(const TapView&) const = default;
};

TapView Tap(const std::vector<std::string_view>& pieces, bool head) {
    w3svc::WireTap tap;
    tap.Reset(head);
    for (std::string_view piece : pieces) tap.Observe(piece.data(), piece.size());
    return {tap.HeaderSeen(), tap.Status(), tap.BytesWritten(), tap.AllowsReuse(10),
            tap.AllowsReuse(11)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Reader in(data, size);
    const bool head = in.Byte() & 1;
    const std::vector<size_t> sizes = fuzz::Sizes(in, in.Byte() % 8);
    const std::string_view text = in.Rest();
    const std::vector<std::string_view> whole = {text};
    const std::vector<std::string_view> pieces = fuzz::Split(text, sizes);

    const Parsed once = Parse(whole);
    const Parsed cut = Parse(pieces);
    // A malformed start may be reported at once or only when its line ends; a request that
    // parses must parse the same however it arrives.
    if (once.done || cut.done) {
        fuzz::Require(once.done && cut.done, "cutting the input changed the outcome");
        fuzz::Require(SameRequest(once.request, cut.request),
                      "cutting the input changed the request");
        CheckRequest(once.request);
    }

    const TapView tapOnce = Tap(whole, head);
    fuzz::Require(tapOnce == Tap(pieces, head), "cutting the response changed the tap's view");
    fuzz::Require(tapOnce.bytes == text.size(), "bytes miscounted");
    return 0;
}
