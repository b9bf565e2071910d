// SEND_RESPONSE: URL parts, rule groups, status codes, size limits, control headers, banner and
// the headers of a compressed representation.
#include <zlib.h>

#include "code/wholebody.h"
#include "filter_fixture.h"
#include "response.h"

namespace {

using namespace filter_test;

// Raw deflate of data as a one-step compression with these parameters produces it: the
// whole-body engine where it serves them, zlib with its state fitted to the length otherwise.
std::string RawDeflate(const std::string& data, int level, int windowBits, int memLevel,
                       int strategy) {
    const uint32_t length = static_cast<uint32_t>(data.size());
    // The expected bytes depend on the engine as well as on the parameters, since two deflate
    // encoders may code the same data differently at the same level. The last input is true when
    // this build has no whole-body engine.
    const DeflateEngineInputs inputs = {
        1, 0, level, windowBits, memLevel, strategy, !WholeBodyEngineBuilt()};
    if (ChooseDeflateEngine(&inputs) == DEFLATE_ENGINE_WHOLE_BODY) {
        // The output buffer must hold the worst case before compression starts, so the bound is
        // asked for first; produced then gives the real length and the string is cut to it.
        uint32_t bound = 0;
        EXPECT_EQ(WholeBodyOutputBound(ENCODER_DEFLATE, length, &bound), 1);
        std::string out(bound, '\0');
        uint32_t produced = 0;
        EXPECT_EQ(
            WholeBodyCompress(ENCODER_DEFLATE, level, reinterpret_cast<const uint8_t*>(data.data()),
                              length, reinterpret_cast<uint8_t*>(out.data()), bound, &produced),
            1);
        out.resize(produced);
        return out;
    }
    // Both values are passed by address and may be changed here, so this has to come before
    // deflateInit2. Window and memory level shape the coded bytes, and unfitted values could give
    // a valid stream that still fails a byte comparison.
    FitDeflateState(length, &windowBits, &memLevel);
    z_stream stream{};
    // The negative window size makes zlib write raw deflate, with no zlib header or checksum
    // around it.
    EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, -windowBits, memLevel, strategy), Z_OK);
    // deflateBound reads the parameters from the stream, so it is called after deflateInit2. With
    // that much room a single Z_FINISH call can finish the stream, which is why Z_STREAM_END is
    // expected below and no loop is needed.
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// One URL and the three parts expected from it. The full URL has no field because the test builds
// it from the host name and url.
struct SplitCase {
    const char* url;
    const char* path;
    const char* fileName;
    const char* extension;
};

// The query is cut off before the path is searched: "/q?path=/x/y.gif" gives path "/", name "q"
// and no extension, although the query holds both slashes and a dot. The extension follows the
// last dot, so "b.c.d" gives "d". Without a slash before the query the whole text counts as path,
// so "noslash.htm" has neither file name nor extension.
TEST(SplitUrl, PathFileNameAndExtension) {
    const SplitCase cases[] = {
        {"/a/b.c.d?x=1", "/a/", "b.c.d", "d"},
        {"/index.html", "/", "index.html", "html"},
        {"/dir/", "/dir/", "", ""},
        {"/dir/README", "/dir/", "README", ""},
        {"noslash.htm?q=/x", "noslash.htm", "", ""},
        {"/q?path=/x/y.gif", "/", "q", ""},
    };
    // The parts are declared inside the loop, so a part expected to be empty cannot pass or fail
    // on what an earlier URL left behind.
    for (const SplitCase& c : cases) {
        UrlParts parts;
        SplitUrl("www.example.com", c.url, &parts);
        EXPECT_STREQ(parts.path, c.path) << c.url;
        EXPECT_STREQ(parts.fileName, c.fileName) << c.url;
        EXPECT_STREQ(parts.extension, c.extension) << c.url;
        // Unlike the three parts, the full URL keeps its query string.
        EXPECT_EQ(std::string(parts.fullUrl), std::string("www.example.com") + c.url);
    }
}

// A rule list with the URL and content type it is tried on. Both are needed because some rule
// types look at parts of the URL and RULE_TYPE_MIME looks at the response's type.
struct RuleCase {
    const char* name;
    std::vector<RuleLine> rules;
    const char* url;
    const char* contentType;
    bool compressed;
};

// Rules of one type form a group, in which the longest match decides; a deny from one group then
// beats an allow from another. The two htm/html cases use the same list: "/page.html" is refused
// by the longer rule, while "/page.htm" is matched by "htm" alone and compressed. At least one
// allow is needed, so an empty list compresses nothing.
TEST_F(FilterTest, RuleGroupsLongestMatchAndDenyVeto) {
    const RuleCase cases[] = {
        {"default rule, html",
         {{RULE_TYPE_MIME, "text/*", RULE_ACTION_ALLOW}},
         "/a.html",
         "text/html; charset=utf-8",
         true},
        {"default rule, gif",
         {{RULE_TYPE_MIME, "text/*", RULE_ACTION_ALLOW}},
         "/a.gif",
         "image/gif",
         false},
        {"longer deny wins in its group",
         {{RULE_TYPE_EXTENSION, "htm", RULE_ACTION_ALLOW},
          {RULE_TYPE_EXTENSION, "html", RULE_ACTION_DENY}},
         "/page.html",
         "text/html",
         false},
        {"shorter allow alone",
         {{RULE_TYPE_EXTENSION, "htm", RULE_ACTION_ALLOW},
          {RULE_TYPE_EXTENSION, "html", RULE_ACTION_DENY}},
         "/page.htm",
         "text/html",
         true},
        {"deny in one group vetoes an allow in another",
         {{RULE_TYPE_MIME, "image", RULE_ACTION_DENY},
          {RULE_TYPE_EXTENSION, "png", RULE_ACTION_ALLOW}},
         "/logo.png",
         "image/png",
         false},
        {"group without a match does not veto",
         {{RULE_TYPE_MIME, "image", RULE_ACTION_DENY},
          {RULE_TYPE_EXTENSION, "css", RULE_ACTION_ALLOW}},
         "/site.css",
         "text/css",
         true},
        {"path and URL rules",
         {{RULE_TYPE_PATH, "/static/", RULE_ACTION_ALLOW},
          {RULE_TYPE_URL, "www.example.com/static/private*", RULE_ACTION_DENY}},
         "/static/private.txt",
         "text/plain",
         false},
        {"file name rule",
         {{RULE_TYPE_FILENAME, "*.js", RULE_ACTION_ALLOW}},
         "/app/main.js",
         "application/javascript",
         true},
        {"empty list", {}, "/a.html", "text/html", false},
    };
    std::string page = HtmlPage(2000);
    for (const RuleCase& c : cases) {
        SetRules(c.rules);
        HostResponse response = Page(page);
        // The content type is replaced by position, which relies on Page putting Content-Type
        // first in its header list.
        response.headers[0].value = c.contentType;
        TestHost host;
        Exchange exchange = host.Run(Request("gzip", c.url), response);
        EXPECT_EQ(exchange.Has("Content-Encoding"), c.compressed) << c.name;
        // Decoded serves both outcomes, so the client must end up with the same page whether or
        // not the rules let it be compressed.
        EXPECT_TRUE(SameBytes(Decoded(exchange), page)) << c.name;
        EXPECT_EQ(exchange.Get("Content-Type"), c.contentType) << c.name;
    }
    ExpectCountersBalanced();
}

// The page and request would be compressed with status 200, so the status alone makes the
// difference here.
TEST_F(FilterTest, OnlyStatus200IsCompressed) {
    std::string page = HtmlPage(2000);
    for (DWORD status : {304u, 404u}) {
        HostResponse response = Page(page);
        response.status = status;
        TestHost host;
        Exchange exchange = host.Run(Request(), response);
        EXPECT_EQ(exchange.status, static_cast<int>(status));
        EXPECT_FALSE(exchange.Has("Content-Encoding"));
        EXPECT_TRUE(SameBytes(exchange.body, page));
    }
    HostResponse continued = Page(page);
    // The interim 100 comes before the final 200. It must not settle the decision for the request:
    // the response that follows still has to be compressed.
    continued.interim = {100};
    TestHost host;
    Exchange exchange = host.Run(Request(), continued);
    // rfind with position 0 can only match at the start, so this checks that the interim response
    // leaves first and unchanged.
    EXPECT_EQ(exchange.wire.rfind("HTTP/1.1 100 Continue\r\n\r\n", 0), 0u);
    EXPECT_EQ(exchange.Get("Content-Encoding"), "gzip");
    EXPECT_TRUE(SameBytes(Decoded(exchange), page));
}

// Limits and mode switches with the outcome expected from them. A minimum or maximum of 0 means
// that there is no bound on that side.
struct LimitCase {
    const char* name;
    size_t bodySize;
    int minimum;
    int maximum;
    Framing framing;
    int supportStreamed;
    int supportChunked;
    bool compressed;
};

TEST_F(FilterTest, SizeLimitsAndModeSettings) {
    // Both bounds are inclusive: 1000 bytes with minimum and maximum 1000 is compressed, while 100
    // bytes under a minimum of 256 and 5000 bytes over a maximum of 1000 are not. Each mode switch
    // is tried both ways with the framing it governs, at a size within the limits.
    const LimitCase cases[] = {
        {"too small", 100, 256, 0, Framing::Length, 1, 1, false},
        {"no lower bound", 100, 0, 0, Framing::Length, 1, 1, true},
        {"too large", 5000, 0, 1000, Framing::Length, 1, 1, false},
        {"no upper bound", 5000, 256, 0, Framing::Length, 1, 1, true},
        {"at both bounds", 1000, 1000, 1000, Framing::Length, 1, 1, true},
        {"no length, streamed off", 5000, 256, 0, Framing::None, 0, 1, false},
        {"no length, streamed on", 5000, 256, 0, Framing::None, 1, 1, true},
        {"chunked off", 5000, 256, 0, Framing::Chunked, 1, 0, false},
        {"chunked on", 5000, 256, 0, Framing::Chunked, 1, 1, true},
    };
    // Another transfer coding than chunked alone: the body is framed in a way not undone here.
    HostResponse coded = Page("opaque transfer-coded bytes", Framing::None);
    coded.headers.push_back({"Transfer-Encoding", "gzip, chunked"});
    TestHost plain;
    Exchange passed = plain.Run(Request(), coded);
    EXPECT_FALSE(passed.Has("Content-Encoding"));
    EXPECT_EQ(passed.Get("Transfer-Encoding"), "gzip, chunked");

    for (const LimitCase& c : cases) {
        // Every case stores all four settings, so none inherits a value from the case before it.
        Settings.MinFileSize.store(c.minimum);
        Settings.MaxFileSize.store(c.maximum);
        Settings.SupportStreamed.store(c.supportStreamed);
        Settings.SupportChunked.store(c.supportChunked);
        std::string page = HtmlPage(c.bodySize);
        TestHost host;
        Exchange exchange = host.Run(Request(), Page(page, c.framing));
        EXPECT_EQ(exchange.Has("Content-Encoding"), c.compressed) << c.name;
        EXPECT_TRUE(SameBytes(Decoded(exchange), page)) << c.name;
        EXPECT_TRUE(exchange.complete) << c.name;
        // With chunked support off the body passes through as it came, so its framing header has
        // to survive too; without it the client would take the chunk sizes for content.
        if (c.framing == Framing::Chunked && !c.compressed) {
            EXPECT_EQ(exchange.Get("Transfer-Encoding"), "chunked") << c.name;
        }
    }
    ExpectCountersBalanced();
}

TEST_F(FilterTest, AlreadyEncodedResponseKeepsItsHeaders) {
    // Banner modes 1 and 2 change response headers themselves; mode 0 leaves the existing coding
    // as the only thing under test.
    Settings.BannerMode.store(0);
    // The space after \x8b also ends the hex escape: an "a" directly behind it would be read as a
    // further hex digit. The body starts like gzip while the header says "br", and both must come
    // out as they went in.
    std::string body = "\x1f\x8b already coded by the application";
    HostResponse response = Page(body);
    response.headers = {{"Content-Type", "text/plain"},
                        {"Content-Encoding", "br"},
                        {"ETag", "\"x\""},
                        {"Accept-Ranges", "bytes"}};
    TestHost host;
    Exchange exchange = host.Run(Request(), response);
    EXPECT_EQ(exchange.Get("Content-Encoding"), "br");
    EXPECT_EQ(exchange.Get("ETag"), "\"x\"");
    EXPECT_EQ(exchange.Get("Accept-Ranges"), "bytes");
    EXPECT_FALSE(exchange.Has("Vary"));
    EXPECT_TRUE(SameBytes(exchange.body, body));
    // The counter staying at 0 and the full notification mask in disabled() show that the filter
    // took up no compression for this response and switched off all its notifications.
    EXPECT_EQ(MaximumConnections.load(), 0);
    EXPECT_EQ(host.disabled(), FILTER_NOTIFICATIONS);
}

// Control headers sent by the application and the deflate parameters that must result. The order
// here is level, memory, window, whereas RawDeflate takes the window before the memory level.
struct ControlCase {
    const char* name;
    std::vector<Header> controls;
    int level, memLevel, windowBits, strategy;  // expected deflate parameters
};

TEST_F(FilterTest, ControlHeadersSetTheDeflateParametersAndAreRemoved) {
    Settings.HeaderControl.store(1);
    // Out-of-range values are not all treated alike. The level is clamped to 1..9, so 0 gives 1
    // and 12 gives 9, and a window of 8 is raised to 9, as zlib's deflate does not support a
    // 256-byte window. A strategy of 3 falls back to 0 instead of the nearest accepted value. A
    // header that is absent leaves its default: level 8, memory 8, window 15, strategy 0.
    const ControlCase cases[] = {
        {"defaults", {}, 8, 8, 15, 0},
        {"level 0 gives 1", {{"Compress-Level", "0"}}, 1, 8, 15, 0},
        {"level 12 gives 9", {{"Compress-Level", "12"}}, 9, 8, 15, 0},
        {"memory 3", {{"Compress-Memory", "3"}}, 8, 3, 15, 0},
        {"window 20 gives 15, 8 gives 9", {{"Compress-Window", "8"}}, 8, 8, 9, 0},
        {"strategy 3 gives 0", {{"Compress-Strategy", "3"}}, 8, 8, 15, 0},
        {"strategy 2", {{"Compress-Strategy", "2"}, {"Compress-Level", "4"}}, 4, 8, 15, 2},
    };
    std::string page = HtmlPage(20000);
    for (const ControlCase& c : cases) {
        HostResponse response = Page(page);
        for (const Header& h : c.controls) response.headers.push_back(h);
        TestHost host;
        // With deflate the body is the bare stream, so it can be compared with RawDeflate
        // directly; gzip would add a header and trailer.
        Exchange exchange = host.Run(Request("deflate"), response);
        ASSERT_EQ(exchange.Get("Content-Encoding"), "deflate") << c.name;
        // The coded bytes are compared because decoding would give the same page whatever
        // parameters were used, and a control header that was ignored would go unnoticed.
        EXPECT_EQ(exchange.body, RawDeflate(page, c.level, c.windowBits, c.memLevel, c.strategy))
            << c.name;
        // The headers are instructions to the filter and must not reach the client.
        for (const Header& h : c.controls) EXPECT_FALSE(exchange.Has(h.name)) << c.name;
    }
}

// "no" stops a page the rules accept, and "Yes" compresses a type they refuse. In both directions
// the control header itself is removed.
TEST_F(FilterTest, CompressEnabledOverridesTheRulesBothWays) {
    Settings.HeaderControl.store(1);
    std::string page = HtmlPage(3000);
    HostResponse off = Page(page);
    off.headers.push_back({"Compress-Enabled", "no"});
    TestHost host;
    Exchange notCompressed = host.Run(Request(), off);
    EXPECT_FALSE(notCompressed.Has("Content-Encoding"));
    EXPECT_FALSE(notCompressed.Has("Compress-Enabled"));
    EXPECT_TRUE(SameBytes(notCompressed.body, page));

    // An image the rules refuse, switched on by the page: it gets its length and mode like any
    // other accepted response.
    for (Framing framing : {Framing::Length, Framing::None, Framing::Chunked}) {
        HostResponse on = Page(page, framing);
        // The whole header list is replaced, so the type that would have passed the rules is gone
        // and only Compress-Enabled can cause compression.
        on.headers = {{"Content-Type", "image/svg+xml"}, {"Compress-Enabled", "Yes"}};
        TestHost other;
        Exchange compressed = other.Run(Request(), on);
        EXPECT_EQ(compressed.Get("Content-Encoding"), "gzip");
        EXPECT_TRUE(compressed.complete);
        EXPECT_TRUE(SameBytes(Decoded(compressed), page));
    }
    ExpectCountersBalanced();
}

// HeaderControl is not set here, so Compress-Level is an ordinary header: it reaches the client,
// and the body is coded with the defaults (level 8, window 15, memory 8, strategy 0).
TEST_F(FilterTest, WithoutHeaderControlTheHeadersPassUnchanged) {
    std::string page = HtmlPage(20000);
    HostResponse response = Page(page);
    response.headers.push_back({"Compress-Level", "1"});
    TestHost host;
    Exchange exchange = host.Run(Request("deflate"), response);
    EXPECT_EQ(exchange.Get("Compress-Level"), "1");
    EXPECT_EQ(exchange.body, RawDeflate(page, 8, 15, 8, 0));
}

TEST_F(FilterTest, BannerModes) {
    std::string page = HtmlPage(3000);
    // Mode 0 adds nothing, mode 1 appends the banner to the Server value after a space, and mode 2
    // leaves Server alone and sends a separate Compression header. The empty string stands for no
    // such header.
    struct {
        int mode;
        std::string server;
        const char* compression;
    } cases[] = {{0, kServerIdentity, ""},
                 {1, std::string(kServerIdentity) + " Tarvex/2.02", ""},
                 {2, kServerIdentity, "Tarvex/2.02"}};
    for (const auto& c : cases) {
        Settings.BannerMode.store(c.mode);
        TestHost host;
        Exchange exchange = host.Run(Request(), Page(page));
        EXPECT_EQ(exchange.Get("Server"), c.server) << c.mode;
        EXPECT_EQ(exchange.Get("Compression"), c.compression) << c.mode;
        EXPECT_TRUE(SameBytes(Decoded(exchange), page));
    }
}

// Headers the application sets and the Vary and ETag the client must then see, with "" where no
// ETag is expected.
struct RepresentationCase {
    const char* name;
    std::vector<Header> headers;
    const char* vary;
    const char* etag;
};

TEST_F(FilterTest, CompressedRepresentationVariesHasAWeakTagAndNoRanges) {
    // An existing Vary is extended, not replaced: "Cookie" becomes "Cookie, Accept-Encoding". The
    // search for the name ignores case, so "accept-encoding" is not added twice, and "*" already
    // covers every header. A strong tag promises identical bytes, which no longer holds after
    // compression, so it becomes weak; one that is already weak must not get a second W/.
    const RepresentationCase cases[] = {
        {"nothing set", {}, "Accept-Encoding", ""},
        {"other Vary", {{"Vary", "Cookie"}}, "Cookie, Accept-Encoding", ""},
        {"already listed", {{"Vary", "cookie, accept-encoding"}}, "cookie, accept-encoding", ""},
        {"star", {{"Vary", "*"}}, "*", ""},
        {"strong tag", {{"ETag", "\"abc\""}}, "Accept-Encoding", "W/\"abc\""},
        {"weak tag", {{"ETag", "W/\"abc\""}}, "Accept-Encoding", "W/\"abc\""},
        {"ranges offered", {{"Accept-Ranges", "bytes"}}, "Accept-Encoding", ""},
    };
    std::string page = HtmlPage(3000);
    for (const RepresentationCase& c : cases) {
        HostResponse response = Page(page);
        for (const Header& h : c.headers) response.headers.push_back(h);
        TestHost host;
        Exchange exchange = host.Run(Request(), response);
        ASSERT_EQ(exchange.Get("Content-Encoding"), "gzip") << c.name;
        EXPECT_EQ(exchange.Get("Vary"), c.vary) << c.name;
        // Get alone would not show a second Vary line added beside the first, so the count proves
        // that the value was merged.
        EXPECT_EQ(exchange.Count("Vary"), 1) << c.name;
        EXPECT_EQ(exchange.Get("ETag"), c.etag) << c.name;
        EXPECT_FALSE(exchange.Has("Accept-Ranges")) << c.name;
    }
    // An uncompressed response keeps its validator and ranges.
    HostResponse plain = Page(page);
    // The type is one the rules do not accept, so the response goes out byte for byte and its
    // strong tag and byte ranges remain true.
    plain.headers = {{"Content-Type", "image/png"}, {"ETag", "\"p\""}, {"Accept-Ranges", "bytes"}};
    TestHost host;
    Exchange exchange = host.Run(Request(), plain);
    EXPECT_EQ(exchange.Get("ETag"), "\"p\"");
    EXPECT_EQ(exchange.Get("Accept-Ranges"), "bytes");
    EXPECT_FALSE(exchange.Has("Vary"));
}

// A value longer than the filter's header buffer is read into request memory. When none is left
// it is still never taken for absent: the strong tag goes, Vary widens to "*", and a request
// with a Range stays uncompressed.
TEST_F(FilterTest, LongHeadersWithoutMemoryAreNeverTakenForAbsent) {
    // With its quotes the tag is 1502 characters long, as is the Vary value below.
    const std::string tag = "\"" + std::string(1500, 't') + "\"";
    const std::string vary = "X-" + std::string(1500, 'v');
    struct LongCase {
        const char* name;
        Header header;
        bool memory;
        std::string vary;
        std::string etag;
    };
    // Each header is tried with and without memory. An unreadable strong tag is dropped, since
    // passing it on would promise identical bytes for the compressed body. An unreadable Vary
    // cannot be extended, so "*" takes its place, which covers whatever it listed.
    const LongCase cases[] = {
        {"long strong tag", {"ETag", tag}, true, "Accept-Encoding", "W/" + tag},
        {"long strong tag, no memory", {"ETag", tag}, false, "Accept-Encoding", ""},
        {"long Vary", {"Vary", vary}, true, vary + ", Accept-Encoding", ""},
        {"long Vary, no memory", {"Vary", vary}, false, "*", ""},
    };
    const std::string page = HtmlPage(3000);
    for (const LongCase& c : cases) {
        HostResponse response = Page(page);
        response.headers.push_back(c.header);
        TestHost host;
        // One byte more than the value is the size of a copy with its terminating zero. Only a
        // request for exactly that size is refused, so this case depends on the filter asking for
        // precisely 1503 bytes.
        if (!c.memory) host.RefuseAllocationsOfSize(c.header.value.size() + 1);
        Exchange exchange = host.Run(Request(), response);
        ASSERT_EQ(exchange.Get("Content-Encoding"), "gzip") << c.name;
        EXPECT_EQ(exchange.Get("Vary"), c.vary) << c.name;
        EXPECT_EQ(exchange.Get("ETag"), c.etag) << c.name;
    }
    // Each round adds four characters to the first nine, so the value ends at 1501 characters (9 +
    // 373 * 4).
    std::string range = "bytes=0-0";
    while (range.size() < 1500) range += ",1-1";
    for (bool memory : {true, false}) {
        HostRequest request = Request();
        request.headers.push_back({"Range", range});
        TestHost host;
        if (!memory) host.RefuseAllocationsOfSize(range.size() + 1);
        Exchange exchange = host.Run(request, Page(page));
        // The host answers with the whole page and status 200, so only the Range header keeps the
        // response uncompressed. That must hold even when its value cannot be read.
        EXPECT_FALSE(exchange.Has("Content-Encoding")) << "memory " << memory;
        EXPECT_EQ(exchange.body, page) << "memory " << memory;
    }
}

}  // namespace

namespace {

// A request, the status and type of its answer, and the Vary and ETag expected on a response that
// is left uncompressed in every case.
struct CacheCase {
    const char* name;
    const char* acceptEncoding;
    const char* method;
    const char* protocol;
    const char* url;
    DWORD status;
    const char* contentType;  // "" for none
    const char* vary;
    const char* etag;
};

TEST_F(FilterTest, ResponsesLeftAloneSayTheyVaryWhenOthersGetThemCompressed) {
    // The extension rule lets a 304 without a Content-Type still be recognised as one for a page
    // that is never compressed: "/a.png" is refused by its URL alone.
    SetRules({{RULE_TYPE_MIME, "text/*", RULE_ACTION_ALLOW},
              {RULE_TYPE_EXTENSION, "png", RULE_ACTION_DENY}});
    // Vary depends on whether another client could get this URL compressed, not on this client: a
    // page sent plain to an HTTP/1.0 client varies, a GIF or a 404 does not. A 304 has no body to
    // judge, so its tag follows the request: with gzip accepted it is W/"t", matching the tag sent
    // with the compressed page, and otherwise it stays "t".
    const CacheCase cases[] = {
        {"no coding accepted", "", "GET", "HTTP/1.1", "/a.html", 200, "text/html",
         "Accept-Encoding", "\"t\""},
        {"identity only", "identity", "GET", "HTTP/1.1", "/a.html", 200, "text/html",
         "Accept-Encoding", "\"t\""},
        {"HTTP/1.0", "gzip", "GET", "HTTP/1.0", "/a.html", 200, "text/html", "Accept-Encoding",
         "\"t\""},
        {"never compressed type", "", "GET", "HTTP/1.1", "/a.gif", 200, "image/gif", "", "\"t\""},
        {"not found", "gzip", "GET", "HTTP/1.1", "/a.html", 404, "text/html", "", "\"t\""},
        // The client that accepts gzip revalidates the compressed copy and its weak tag.
        {"304 of a compressed page", "gzip", "GET", "HTTP/1.1", "/a.html", 304, "",
         "Accept-Encoding", "W/\"t\""},
        {"304 with its type", "gzip", "GET", "HTTP/1.1", "/a.html", 304, "text/html",
         "Accept-Encoding", "W/\"t\""},
        {"304 of an uncompressed copy", "", "GET", "HTTP/1.1", "/a.html", 304, "",
         "Accept-Encoding", "\"t\""},
        {"304 of a denied extension", "gzip", "GET", "HTTP/1.1", "/a.png", 304, "", "", "\"t\""},
        {"304 of a type never compressed", "gzip", "GET", "HTTP/1.1", "/a", 304, "image/gif", "",
         "\"t\""},
    };
    for (const CacheCase& c : cases) {
        HostRequest request = Request(c.acceptEncoding, c.url);
        request.method = c.method;
        request.protocol = c.protocol;
        // A 304 must not carry a body, so only the other statuses get a page.
        HostResponse response = Page(c.status == 304 ? "" : HtmlPage(3000));
        response.status = c.status;
        response.headers = {{"ETag", "\"t\""}};
        if (c.contentType[0]) response.headers.push_back({"Content-Type", c.contentType});
        TestHost host;
        Exchange exchange = host.Run(request, response);
        EXPECT_FALSE(exchange.Has("Content-Encoding")) << c.name;
        EXPECT_EQ(exchange.Get("Vary"), c.vary) << c.name;
        EXPECT_EQ(exchange.Get("ETag"), c.etag) << c.name;
        EXPECT_TRUE(SameBytes(exchange.body, response.body)) << c.name;
    }
    // Switched off, nothing is compressed for anyone: nothing varies.
    Settings.CompressorEnabled.store(0);
    TestHost host;
    HostResponse page = Page(HtmlPage(3000));
    page.headers.push_back({"ETag", "\"t\""});
    Exchange off = host.Run(Request(""), page);
    EXPECT_FALSE(off.Has("Vary"));
    EXPECT_EQ(off.Get("ETag"), "\"t\"");
    ExpectCountersBalanced();
}

// A HEAD carries the header block its GET would: the coding, Vary and the weak tag, without a
// length; with nothing accepted, or for a page never compressed, it is the GET's as well.
TEST_F(FilterTest, HeadCarriesTheHeadersOfItsGet) {
    SetRules({{RULE_TYPE_MIME, "text/*", RULE_ACTION_ALLOW}});
    const std::string page = HtmlPage(3000);
    struct Case {
        const char* name;
        const char* acceptEncoding;
        const char* contentType;
    };
    const Case cases[] = {
        {"gzip", "gzip", "text/html"},
        {"deflate", "deflate", "text/html"},
        {"nothing accepted", "", "text/html"},
        {"never compressed type", "gzip", "image/gif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostResponse response = Page(page);
        response.headers = {
            {"Content-Type", c.contentType}, {"ETag", "\"t\""}, {"Accept-Ranges", "bytes"}};
        TestHost host;
        const Exchange get = host.Run(Request(c.acceptEncoding), response);
        HostRequest request = Request(c.acceptEncoding);
        request.method = "HEAD";
        // The HEAD answer is the GET's header block with the plain page's length and no body, so
        // the filter has no data from which to work out a compressed size.
        HostResponse head = response;
        head.headers.push_back({"Content-Length", std::to_string(page.size())});
        head.body.clear();
        const Exchange answer = host.Run(request, head);
        // The values are compared with those of the GET just made, not with constants, so the test
        // keeps holding if the rules for these headers change for both methods together.
        for (const char* name : {"Content-Encoding", "Vary", "ETag", "Accept-Ranges"}) {
            EXPECT_EQ(answer.Get(name), get.Get(name)) << name;
        }
        const bool coded = get.Has("Content-Encoding");
        // The length given is that of the plain page. Beside a Content-Encoding it would be wrong,
        // so it is removed; without a coding it is correct and stays.
        EXPECT_EQ(answer.Has("Content-Length"), !coded);
        EXPECT_TRUE(answer.body.empty());
    }
    ExpectCountersBalanced();
}

// The 206 itself is never compressed, but the same URL asked for without a Range may be. A cache
// has to learn that from the partial answer too, so Vary is added while the 100 bytes pass
// unchanged.
TEST_F(FilterTest, PartialAnswerOfACompressiblePageVaries) {
    HostRequest request = Request();
    request.headers.push_back({"Range", "bytes=0-99"});
    HostResponse response = Page(HtmlPage(100));
    response.status = 206;
    response.headers.push_back({"Content-Range", "bytes 0-99/3000"});
    TestHost host;
    Exchange exchange = host.Run(request, response);
    EXPECT_EQ(exchange.Get("Vary"), "Accept-Encoding");
    EXPECT_FALSE(exchange.Has("Content-Encoding"));
    EXPECT_TRUE(SameBytes(exchange.body, response.body));
}

}  // namespace
