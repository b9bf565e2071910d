// PREPROC_HEADERS: which requests the filter lets go at once.
#include "preproc.h"
#include "filter_fixture.h"

namespace {

using namespace filter_test;

// Runs requests through a simulated host and checks whether the filter compresses the response or
// lets the request go, and that the client gets the page's bytes either way. Tests set the shared
// Settings or a property of the host before calling Run, because the filter decides during that
// call. They then read the outcome from the returned Exchange, from what the host recorded, or
// from the file counters in EncoderTable. Where one host serves several requests, they also check
// that nothing decided for one carries over to the next.
TEST_F(FilterTest, RefusedGzipIsNeverSent) {
    TestHost host;
    std::string page = HtmlPage(4000);
    Exchange refused = host.Run(Request("gzip;q=0"), Page(page));
    EXPECT_FALSE(refused.Has("Content-Encoding"));
    EXPECT_TRUE(SameBytes(refused.body, page));
    EXPECT_EQ(host.disabled(), FILTER_NOTIFICATIONS);

    // The same host is used again: the notifications switched off for the refused request must be
    // back for this one, or the page would arrive without deflate.
    Exchange deflate = host.Run(Request("gzip;q=0, deflate"), Page(page));
    EXPECT_EQ(deflate.Get("Content-Encoding"), "deflate");
    EXPECT_TRUE(SameBytes(Decoded(deflate), page));
}

struct DecisionCase {
    const char* name;
    const char* method;
    const char* protocol;
    std::vector<Header> extra;  // request headers besides Accept-Encoding
    int supportHttp10;
    int supportProxies;
    bool compressed;
};

// Each row differs from the plain GET in one respect, or pairs such a difference with the setting
// that permits it. An HTTP/1.0 request, for instance, is refused with SupportHTTP10 at 0 and
// compressed with it at 1.
TEST_F(FilterTest, RequestsThatAreNeverCompressed) {
    const DecisionCase cases[] = {
        {"plain GET", "GET", "HTTP/1.1", {}, 0, 0, true},
        {"POST", "POST", "HTTP/1.1", {}, 0, 0, false},
        {"lower-case get", "get", "HTTP/1.1", {}, 0, 0, true},
        {"byte range", "GET", "HTTP/1.1", {{"Range", "bytes=0-99"}}, 0, 0, false},
        {"empty range header", "GET", "HTTP/1.1", {{"Range", ""}}, 0, 0, true},
        {"HTTP/1.0 refused", "GET", "HTTP/1.0", {}, 0, 0, false},
        {"HTTP/1.0 allowed", "GET", "HTTP/1.0", {}, 1, 0, true},
        {"proxy refused", "GET", "HTTP/1.1", {{"X-Forwarded-For", "10.0.0.1"}}, 0, 0, false},
        {"proxy allowed", "GET", "HTTP/1.1", {{"X-Forwarded-For", "10.0.0.1"}}, 0, 1, true},
        {"Via alone", "GET", "HTTP/1.1", {{"Via", "1.1 cache"}}, 0, 0, true},
    };
    std::string page = HtmlPage(3000);
    for (const DecisionCase& c : cases) {
        // Both settings outlive an iteration, so each row stores its own values; otherwise the 1
        // from "HTTP/1.0 allowed" would still hold for the rows after it.
        Settings.SupportHTTP10.store(c.supportHttp10);
        Settings.SupportProxies.store(c.supportProxies);
        HostRequest request = Request();
        request.method = c.method;
        request.protocol = c.protocol;
        for (const Header& h : c.extra) request.headers.push_back(h);
        // A new host per row, so that raised() lists this request's notifications alone.
        TestHost host;
        Exchange exchange = host.Run(request, Page(page));
        EXPECT_EQ(exchange.Has("Content-Encoding"), c.compressed) << c.name;
        EXPECT_TRUE(SameBytes(Decoded(exchange), page)) << c.name;
        if (!c.compressed) {
            // Let go at once: the host raises nothing after PREPROC_HEADERS but, where another
            // client could get the page compressed, SEND_RESPONSE (to say it varies).
            bool varies = c.method == std::string("GET");
            // Of the rows left uncompressed only POST expects no Vary and no second notification.
            // The exact match on "GET" is enough because the lower-case row is compressed and
            // never gets here.
            std::vector<DWORD> raised = {SF_NOTIFY_PREPROC_HEADERS};
            if (varies) raised.push_back(SF_NOTIFY_SEND_RESPONSE);
            EXPECT_EQ(host.raised(), raised) << c.name;
            EXPECT_EQ(exchange.Get("Vary"), varies ? "Accept-Encoding" : "") << c.name;
        }
    }
    ExpectCountersBalanced();
}

TEST_F(FilterTest, LongAcceptEncodingIsReadWhole) {
    // The acceptable coding stands beyond the first 1,023 bytes of the value.
    std::string padding;
    while (padding.size() < 1500) padding += "identity;q=0.5, ";
    // The padding item has 16 characters, so the loop stops after 94 of them, at 1,504. A value
    // cut at 1,023 would show only identity and give no coding. In the second value the refusal of
    // gzip comes last of all, and deflate wins with a weight of just 0.1.
    const std::string values[] = {padding + "gzip", padding + "deflate;q=0.1, gzip;q=0"};
    const char* expected[] = {"gzip", "deflate"};
    std::string page = HtmlPage(3000);
    for (int i = 0; i < 2; i++) {
        TestHost host;
        Exchange exchange = host.Run(Request(values[i]), Page(page));
        EXPECT_EQ(exchange.Get("Content-Encoding"), expected[i]) << values[i].size();
        EXPECT_TRUE(SameBytes(Decoded(exchange), page));
    }
}

TEST_F(FilterTest, HostLeavingSizeOnAbsentHeadersStillGetsCompression) {
    // Absent Range, X-Forwarded-For, Transfer-Encoding, Content-Encoding and Compress- headers
    // must read as absent, while long present ones are still read whole.
    Settings.HeaderControl.store(1);
    std::string page = HtmlPage(5000);
    for (Framing framing : {Framing::Length, Framing::Chunked, Framing::None}) {
        TestHost host;
        host.SetAbsentSizeUntouched(true);
        // No Range header is sent here. Taking the untouched size for a present header would make
        // this look like a range request and leave the page uncompressed.
        Exchange plain = host.Run(Request(), Page(page, framing));
        EXPECT_EQ(plain.Get("Content-Encoding"), "gzip") << static_cast<int>(framing);
        EXPECT_TRUE(SameBytes(Decoded(plain), page));

        HostRequest ranged = Request();
        ranged.headers.push_back({"Range", "bytes=0-9"});
        EXPECT_FALSE(host.Run(ranged, Page(page, framing)).Has("Content-Encoding"));

        HostRequest longRange = Request();
        // This value is 1,207 characters long, and its length must not make the header pass for
        // absent: the request still counts as a range request.
        longRange.headers.push_back({"Range", "bytes=" + std::string(1200, '1') + "-"});
        EXPECT_FALSE(host.Run(longRange, Page(page, framing)).Has("Content-Encoding"));
    }
}

TEST_F(FilterTest, SwitchedOffFilterCountsRequestsUnderNone) {
    Settings.CompressorEnabled.store(0);
    // Capturing starts before the first request, so the check at the end covers all three.
    DebugCapture debug;
    TestHost host;
    std::string page = HtmlPage(3000);
    for (int i = 0; i < 3; i++)
        EXPECT_FALSE(host.Run(Request(), Page(page)).Has("Content-Encoding"));
    EXPECT_EQ(EncoderTable[ENCODER_NONE].Files.load(), 3);
    EXPECT_FALSE(debug.Contains(": URL "));
}

TEST_F(FilterTest, KeptAliveConnectionGetsAFreshContextPerRequest) {
    TestHost host;
    std::string first = HtmlPage(5000);
    std::string second = HtmlPage(7000);
    Exchange a = host.Run(Request("gzip"), Page(first));
    // Checked between the two requests, since blocks left over from the first could not be told
    // apart once the second has run.
    EXPECT_EQ(host.LiveBlocks(), 0u);  // the host released the request's memory
    Exchange b = host.Run(Request("deflate"), Page(second));
    EXPECT_EQ(host.connections(), 1);
    EXPECT_FALSE(a.closed);
    EXPECT_EQ(a.Get("Content-Encoding"), "gzip");
    EXPECT_EQ(b.Get("Content-Encoding"), "deflate");
    EXPECT_TRUE(SameBytes(Decoded(a), first));
    EXPECT_TRUE(SameBytes(Decoded(b), second));
    EXPECT_EQ(EncoderTable[ENCODER_GZIP].Files.load(), 1);
    EXPECT_EQ(EncoderTable[ENCODER_DEFLATE].Files.load(), 1);
    // Neither request may also count under none, which is where requests go when the filter is
    // switched off.
    EXPECT_EQ(EncoderTable[ENCODER_NONE].Files.load(), 0);
}

TEST_F(FilterTest, RequestWithoutContextPassesUntouched) {
    TestHost host;
    // Must come before Run, as the context is allocated while the request is handled.
    host.RefuseAllocation(0);  // the context itself
    std::string page = HtmlPage(3000);
    HostResponse response = Page(page);
    response.headers.push_back({"ETag", "\"v1\""});
    Exchange exchange = host.Run(Request(), response);
    EXPECT_FALSE(exchange.Has("Content-Encoding"));
    // The tag has to arrive exactly as the server set it, because the body it describes is
    // unchanged.
    EXPECT_EQ(exchange.Get("ETag"), "\"v1\"");
    EXPECT_TRUE(SameBytes(exchange.body, page));
    EXPECT_TRUE(exchange.complete);
}

}  // namespace
