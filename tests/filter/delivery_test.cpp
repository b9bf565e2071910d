// SEND_RAW_DATA and END_OF_REQUEST: the three delivery modes over blocks of every size, the
// header translation, dangling headers, dechunking, statistics markers and the failure paths.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "deliver/dechunk.h"
#include "deliver/headerblock.h"
#include "endrequest.h"
#include "filter_fixture.h"

namespace {

using namespace filter_test;

const char* FramingName(Framing framing) {
    return framing == Framing::Length    ? "Queued"
           : framing == Framing::Chunked ? "Chunked"
                                         : "Streamed";
}

struct ModeCase {
    Framing framing;
    const char* coding;
    size_t pageSize;
    size_t blockSize;
    bool headerWithBody;
};

TEST_F(FilterTest, EveryModeDeliversTheWholePage) {
    const ModeCase cases[] = {
        {Framing::Length, "gzip", 150000, 65536, false},
        {Framing::Length, "deflate", 150000, 65536, true},
        {Framing::Length, "gzip", 3000, 1, false},
        {Framing::Length, "gzip", 3000, 7, true},
        {Framing::Chunked, "gzip", 300000, 65536, false},
        {Framing::Chunked, "deflate", 250000, 80000, true},
        {Framing::Chunked, "deflate", 3000, 1, false},
        {Framing::Chunked, "gzip", 3000, 5, true},
        {Framing::None, "gzip", 150000, 65536, false},
        {Framing::None, "deflate", 150000, 65536, true},
        {Framing::None, "gzip", 3000, 1, false},
        {Framing::None, "deflate", 3000, 3, true},
    };
    for (const ModeCase& c : cases) {
        std::string label = std::string(FramingName(c.framing)) + "/" + c.coding + "/" +
                            std::to_string(c.blockSize) + (c.headerWithBody ? "/joined" : "");
        std::string page = HtmlPage(c.pageSize);
        HostResponse response = Page(page, c.framing, c.blockSize);
        response.headerWithBody = c.headerWithBody;
        TestHost host;
        Exchange exchange = host.Run(Request(c.coding), response);
        ASSERT_EQ(exchange.Get("Content-Encoding"), c.coding) << label;
        EXPECT_TRUE(exchange.complete) << label;
        EXPECT_TRUE(SameBytes(Decoded(exchange), page)) << label;
        EXPECT_FALSE(exchange.Has("Transfer-Encoding")) << label;
        EXPECT_EQ(host.LiveBlocks(), 0u);
        if (c.framing == Framing::None) {
            EXPECT_FALSE(exchange.Has("Content-Length")) << label;
            EXPECT_EQ(exchange.endStatus, SF_STATUS_REQ_FINISHED) << label;
            EXPECT_EQ(exchange.Get("Connection"), "close") << label;
        } else {
            EXPECT_EQ(exchange.Count("Content-Length"), 1) << label;
            EXPECT_EQ(exchange.endStatus, SF_STATUS_REQ_NEXT_NOTIFICATION) << label;
            EXPECT_EQ(exchange.Get("Connection"), c.framing == Framing::Chunked ? "close" : "")
                << label;
        }
        if (std::strcmp(c.coding, "gzip") == 0) {
            EXPECT_EQ(exchange.body.compare(0, 3, "\x1f\x8b\x08"), 0) << label;
        }
    }
    EXPECT_EQ(EncoderTable[ENCODER_GZIP].Files.load(), 7);
    EXPECT_EQ(EncoderTable[ENCODER_DEFLATE].Files.load(), 5);
    EXPECT_EQ(EncoderTable[ENCODER_NONE].Files.load(), 0);
    ExpectCountersBalanced();
}

TEST_F(FilterTest, FilterWritesThroughTheHostAndPassesItsOwnBytesWhenHandedBack) {
    std::string page = HtmlPage(5000);
    for (bool handedBack : {false, true}) {
        TestHost host;
        host.SetRaisesOwnWrites(handedBack);
        Exchange exchange = host.Run(Request(), Page(page));
        // PREPROC, SEND_RESPONSE, header block, body block, END_OF_REQUEST; w3svc hands the
        // filter's two writes (made during END_OF_REQUEST) only to the filters behind it, another
        // host may hand them back to the filter in a nested SEND_RAW_DATA each.
        std::vector<DWORD> expected = {SF_NOTIFY_PREPROC_HEADERS, SF_NOTIFY_SEND_RESPONSE,
                                       SF_NOTIFY_SEND_RAW_DATA, SF_NOTIFY_SEND_RAW_DATA,
                                       SF_NOTIFY_END_OF_REQUEST};
        if (handedBack) expected.insert(expected.end(), 2, SF_NOTIFY_SEND_RAW_DATA);
        EXPECT_EQ(host.raised(), expected) << handedBack;
        EXPECT_TRUE(SameBytes(Decoded(exchange), page)) << handedBack;
    }
}

struct TranslationCase {
    const char* name;
    std::vector<Header> headers;  // in this order, Content-Length placed by the case
    std::string lineEnd;
    std::vector<Header> expected;  // must come out exactly so (besides the filter's own)
};

TEST_F(FilterTest, HeaderBlockIsTranslated) {
    Settings.BannerMode.store(0);
    std::string page = HtmlPage(4000);
    std::string length = std::to_string(page.size());
    const std::string high = "caf\xc3\xa9 \x80\xff";
    const TranslationCase cases[] = {
        {"bare LF", {{"Content-Type", "text/html"}, {"X-A", "1"}}, "\n", {{"X-A", "1"}}},
        {"length as last line",
         {{"Content-Type", "text/html"}, {"X-A", "1"}, {"Content-Length", length}},
         "\r\n",
         {{"X-A", "1"}}},
        {"length as last line, bare LF",
         {{"Content-Type", "text/html"}, {"Content-Length", length}},
         "\n",
         {}},
        {"bytes from 0x80",
         {{"Content-Type", "text/html"}, {"X-Name", high}},
         "\r\n",
         {{"X-Name", high}}},
        {"tab inside a value",
         {{"Content-Type", "text/html"}, {"X-List", "a\tb"}},
         "\r\n",
         {{"X-List", "a\tb"}}},
    };
    for (const TranslationCase& c : cases) {
        HostResponse response = Page(page);
        response.headers = c.headers;
        response.lineEnd = c.lineEnd;
        TestHost host;
        Exchange exchange = host.Run(Request(), response);
        ASSERT_EQ(exchange.Get("Content-Encoding"), "gzip") << c.name;
        const std::string& block = exchange.headerBlock;
        EXPECT_EQ(block.size() - 4, block.find("\r\n\r\n"))
            << c.name << ": one blank line, at the end";
        for (size_t i = 0; i < block.size(); i++) {
            if (block[i] == '\n') {
                EXPECT_EQ(block[i - 1], '\r') << c.name << ": bare LF at " << i;
            }
        }
        EXPECT_EQ(exchange.Count("Content-Length"), 1) << c.name;
        for (const Header& h : c.expected) EXPECT_EQ(exchange.Get(h.name), h.value) << c.name;
        EXPECT_TRUE(SameBytes(Decoded(exchange), page)) << c.name;
    }
}

TEST(TranslateHeader, LineEndsHeaderEndsAndBanner) {
    struct Case {
        const char* name;
        std::string raw;
        int banner;
        std::string translated;
        uint32_t consumed;
    } cases[] = {
        {"CR LF", "HTTP/1.1 200 OK\r\nA: 1\r\n\r\nbody", 0, "HTTP/1.1 200 OK\r\nA: 1\r\n\r\n", 25},
        {"LF LF", "HTTP/1.1 200 OK\nA: 1\n\nbody", 0, "HTTP/1.1 200 OK\r\nA: 1\r\n\r\n", 22},
        {"LF CR LF CR", "S\n\rA: 1\n\r\n\rbody", 0, "S\r\nA: 1\r\n\r\n", 11},
        {"CR LF then LF", "S\r\nA: 1\r\n\nbody", 0, "S\r\nA: 1\r\n\r\n", 10},
        {"LF then CR LF", "S\nA: 1\n\r\nbody", 0, "S\r\nA: 1\r\n\r\n", 9},
        {"blanks before lines", "S\r\n   A: 1\r\n\r\n", 0, "S\r\nA: 1\r\n\r\n", 14},
        {"no end in the text", "S\r\nA: 1", 0, "S\r\nA: 1\r\n\r\n", 7},
        {"length dropped, end kept", "S\r\ncontent-length: 5\r\n\r\nhello", 0, "S\r\n\r\n", 24},
        {"banner", "S\r\nserver: w3svc\r\n\r\n", 1, "S\r\nserver: w3svc Tarvex/2.02\r\n\r\n", 20},
        // Only a line end ends a line: a NUL or a bare CR in a value never cuts the block or
        // starts a header of its own.
        {"NUL in a value", std::string("S\r\nA: 1\0x\r\nB: 2\r\n\r\nbody", 21), 0,
         "S\r\nA: 1 x\r\nB: 2\r\n\r\n", 19},
        {"NUL before a line", std::string("S\r\nA: 1\r\n\0B: 2\r\n\r\n", 18), 0,
         "S\r\nA: 1\r\nB: 2\r\n\r\n", 18},
        {"bare CR in a value", "S\r\nX-Note: hello\rSet-Cookie: injected=1\r\n\r\n", 0,
         "S\r\nX-Note: hello Set-Cookie: injected=1\r\n\r\n", 43},
        {"other control bytes",
         "S\r\nA: a\x01"
         "b\tc\x7f\r\n\r\n",
         0, "S\r\nA: a b\tc \r\n\r\n", 16},
    };
    for (const auto& c : cases) {
        TestHost host;
        DataBuffer out;
        uint32_t consumed = 0;
        ASSERT_EQ(TranslateHeader(host.pfc(), reinterpret_cast<const uint8_t*>(c.raw.data()),
                                  static_cast<uint32_t>(c.raw.size()), c.banner, &out, &consumed),
                  1);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data), out.length), c.translated)
            << c.name;
        EXPECT_EQ(out.data[out.length], 0) << c.name;
        EXPECT_EQ(consumed, c.consumed) << c.name;
    }
}

TEST_F(FilterTest, TranslationBufferGrowsForManyBareLineFeeds) {
    std::string page = HtmlPage(4000);
    HostResponse response = Page(page);
    response.lineEnd = "\n";
    for (int i = 0; i < 3000; i++) response.headers.push_back({"X" + std::to_string(i), "v"});
    TestHost host;
    Exchange exchange = host.Run(Request(), response);
    ASSERT_EQ(exchange.Get("Content-Encoding"), "gzip");
    EXPECT_EQ(exchange.Get("X0"), "v");
    EXPECT_EQ(exchange.Get("X2999"), "v");
    EXPECT_EQ(exchange.headers.size(), 3000u + 5);  // + Type, Server, Encoding, Vary, Length
    EXPECT_TRUE(SameBytes(Decoded(exchange), page));
}

TEST_F(FilterTest, DanglingHeaderIsJoinedWithItsSecondPart) {
    SetRules({{RULE_TYPE_MIME, "text/", RULE_ACTION_ALLOW, "DANGLING_HEADER"}});
    std::string page = HtmlPage(6000);
    for (Framing framing : {Framing::Length, Framing::None}) {
        HostResponse response = Page(page, framing);
        response.secondHeaderPart = "Set-Cookie: id=7\r\n\r\n";
        TestHost host;
        Exchange exchange = host.Run(Request(), response);
        ASSERT_EQ(exchange.Get("Content-Encoding"), "gzip") << FramingName(framing);
        EXPECT_EQ(exchange.Get("Set-Cookie"), "id=7") << FramingName(framing);
        EXPECT_EQ(exchange.Get("Server"), std::string(kServerIdentity) + " Tarvex/2.02")
            << FramingName(framing);
        EXPECT_TRUE(SameBytes(Decoded(exchange), page)) << FramingName(framing);
    }
}

struct ChunkCase {
    const char* name;
    std::string chunked;
    std::string plain;
    int complete;
};

TEST(DechunkBody, ChunkFraming) {
    const ChunkCase cases[] = {
        {"one chunk", "5\r\nhello\r\n0\r\n\r\n", "hello", 1},
        {"two chunks, capitals", "5\r\nhello\r\nA\r\n0123456789\r\n0\r\n\r\n", "hello0123456789",
         1},
        {"extension", "5;name=value\r\nhello\r\n0\r\n\r\n", "hello", 1},
        {"long extensions", "5 ; name=\"a long quoted value\";x\r\nhello\r\n0\r\n\r\n", "hello", 1},
        {"leading zeros", "000000000005\r\nhello\r\n0\r\n\r\n", "hello", 1},
        {"LF CR line end", "5\n\rhello\r\n0\r\n\r\n", "hello", 1},
        {"trailer ignored", "5\r\nhello\r\n0\r\nX-Sum: 1\r\n\r\n", "hello", 1},
        {"size too large", "123456789\r\nhello\r\n0\r\n\r\n", "", 0},
        {"size above 2^31", "80000000\r\nhello\r\n0\r\n\r\n", "", 0},
        {"short chunk", "5\r\nhello\r\na\r\nworld", "helloworld", 0},
        {"no last chunk", "5\r\nhello\r\n", "hello", 0},
        {"no digits", "5\r\nhello\r\nzz\r\nxx\r\n0\r\n\r\n", "hello", 0},
        {"junk after the digits", "5x\r\nhello\r\n0\r\n\r\n", "", 0},
        {"bad line end", "5\rhello\r\n0\r\n\r\n", "", 0},
        {"chunk not followed by its line end", "5\r\nhelloX0\r\n\r\n", "hello", 0},
    };
    for (const ChunkCase& c : cases) {
        std::string bytes = c.chunked;
        DataBuffer body = {reinterpret_cast<uint8_t*>(bytes.data()),
                           static_cast<uint32_t>(bytes.size()),
                           static_cast<uint32_t>(bytes.size())};
        TestHost host;
        EXPECT_EQ(DechunkBody(host.pfc(), &body), c.complete) << c.name;
        EXPECT_EQ(std::string(bytes.data(), body.length), c.plain) << c.name;
        // Fed in blocks of any size, as a body delivered as it comes is, the decoding is the same.
        for (uint32_t split : {1u, 2u, 3u, 7u}) {
            std::string pieces = c.chunked;
            ChunkDecoder decoder = {};
            std::string plain;
            ChunkResult result = CHUNKS_MORE;
            for (uint32_t at = 0; at < pieces.size() && result == CHUNKS_MORE; at += split) {
                uint32_t n = std::min<uint32_t>(split, static_cast<uint32_t>(pieces.size()) - at);
                uint32_t decoded = 0;
                result = ChunkDecode(&decoder, host.pfc(),
                                     reinterpret_cast<uint8_t*>(pieces.data()) + at, n, &decoded);
                plain.append(pieces.data() + at, decoded);
            }
            EXPECT_EQ(result == CHUNKS_DONE, c.complete == 1) << c.name << " split " << split;
            EXPECT_EQ(plain, c.plain) << c.name << " split " << split;
        }
    }
}

TEST(DechunkBody, UnknownChunkLineReadsOnlyTheHeldBytes) {
    // The held bytes end right before an unreadable page: a read past them faults.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto* pages = static_cast<uint8_t*>(map);
    ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
    filter_test::DebugCapture debug;
    const char* cases[][2] = {
        {"5", "Unknown chunk 0 of 1 [5]"},
        {"5\r\nhello\r\n1f;x", "Unknown chunk 10 of 14 [1f;x]"},
        {"0123456789abcdef0123456789", "Unknown chunk 0 of 26 [0123456789abcdef012]"},
    };
    for (const auto& c : cases) {
        size_t n = strlen(c[0]);
        uint8_t* at = pages + page - n;
        memcpy(at, c[0], n);
        DataBuffer body = {at, static_cast<uint32_t>(n), static_cast<uint32_t>(n)};
        TestHost host;
        EXPECT_EQ(DechunkBody(host.pfc(), &body), 0) << c[0];
        EXPECT_TRUE(debug.Contains(c[1])) << c[1];
    }
    munmap(map, 2 * page);
}

TEST_F(FilterTest, MalformedChunkedBodyClosesTheConnectionWithoutAResponse) {
    HostResponse response = Page("", Framing::Chunked);
    response.rawBody = true;
    response.body = "5\r\nhello\r\n";  // the last chunk never comes
    TestHost host;
    Exchange exchange = host.Run(Request(), response);
    EXPECT_TRUE(exchange.closed);
    EXPECT_EQ(exchange.wire, "");
    EXPECT_EQ(exchange.endStatus, SF_STATUS_REQ_ERROR);
    ExpectCountersBalanced();
    EXPECT_EQ(EncoderTable[ENCODER_NONE].Files.load(), 1);
}

TEST_F(FilterTest, ChunkedBodyWithExtensionsIsDechunked) {
    HostResponse response = Page("", Framing::Chunked, 4);
    response.rawBody = true;
    std::string text = "hello, world";
    response.body = "5;a=b\r\nhello\r\n7 ; c\r\n, world\r\n0\r\n\r\n";
    TestHost host;
    Exchange exchange = host.Run(Request(), response);
    EXPECT_EQ(exchange.Get("Content-Encoding"), "gzip");
    EXPECT_TRUE(SameBytes(Decoded(exchange), text));
}

TEST_F(FilterTest, QueuedBodyBeyondItsLengthLosesTheExcess) {
    std::string page = HtmlPage(5000);
    HostResponse response = Page(page + "trailing junk", Framing::Length, 1000);
    response.headers.push_back({"Content-Length", std::to_string(page.size())});
    DebugCapture debug;
    TestHost host;
    Exchange exchange = host.Run(Request(), response);
    EXPECT_TRUE(SameBytes(Decoded(exchange), page));
    EXPECT_TRUE(debug.Contains("Buffer boundary exceeded"));
}

TEST_F(FilterTest, BodyThatStopsEarlyIsNeverPassedOffAsWhole) {
    // Queued and Chunked bodies announce their end; one that stops early is not sent at all. (A
    // Streamed body has no announced end, with or without the filter.)
    std::string page = HtmlPage(200000);
    for (Framing framing : {Framing::Length, Framing::Chunked}) {
        HostResponse response = Page(page, framing, 65536);
        response.endsEarly = true;
        TestHost host;
        Exchange exchange = host.Run(Request(), response);
        EXPECT_TRUE(exchange.closed) << FramingName(framing);
        EXPECT_EQ(exchange.wire, "") << FramingName(framing);
        EXPECT_EQ(exchange.endStatus, SF_STATUS_REQ_ERROR) << FramingName(framing);
    }
    ExpectCountersBalanced();
}

TEST_F(FilterTest, EveryRefusedAllocationEndsInAWholeResponseOrAClosedConnection) {
    std::string page = HtmlPage(30000);
    // An event stream is streamed whatever its framing: one the host chunked keeps its chunks
    // when its coding cannot start.
    struct Shape {
        Framing framing;
        const char* type;
    };
    const Shape shapes[] = {{Framing::Length, "text/html"},
                            {Framing::Chunked, "text/html"},
                            {Framing::None, "text/html"},
                            {Framing::Chunked, "text/event-stream"}};
    // Without the cache every response is compressed; with it, once one is stored the others
    // are answered from it, and the refusals meet that path instead.
    for (int32_t cacheSize : {0, 67108864})
        for (const Shape& shape : shapes) {
            Settings.CacheSize.store(cacheSize);
            const Framing framing = shape.framing;
            for (int refused = 0; refused < 40; refused++) {
                std::string label = std::string(FramingName(framing)) + " " + shape.type +
                                    " refusing allocation " + std::to_string(refused) + " cache " +
                                    std::to_string(cacheSize);
                HostResponse response = Page(page, framing, 8192);
                response.headers[0].value = shape.type;
                response.headers.push_back({"ETag", "\"e\""});
                TestHost host;
                host.RefuseAllocation(refused);
                Exchange exchange = host.Run(Request(), response);
                ExpectCountersBalanced();
                if (exchange.aborted) continue;  // the client sees the connection break
                EXPECT_TRUE(exchange.complete) << label;
                EXPECT_EQ(exchange.status, 200) << label;
                EXPECT_TRUE(SameBytes(Decoded(exchange), page)) << label;
                // The connection is still usable for the next request when it stayed open.
                if (!exchange.closed) {
                    Exchange next = host.Run(Request(), Page(page));
                    EXPECT_TRUE(SameBytes(Decoded(next), page)) << label;
                }
            }
        }
}

TEST_F(FilterTest, StatisticsMarkersAreFilledInPlace) {
    Settings.DynamicStatistics.store(1);
    TestHost host;
    std::string page = HtmlPage(3000);
    for (int i = 0; i < 3; i++) host.Run(Request(), Page(page));

    const std::string marked =
        "<p><!-- DYNAMICSTATS:GZipHits --></p><p><!-- dynamicstats:MimeType --></p>" +
        HtmlPage(2000);
    Exchange exchange = host.Run(Request(), Page(marked));
    std::string filled = Decoded(exchange);
    ASSERT_EQ(filled.size(), marked.size());
    EXPECT_EQ(filled.substr(0, 37), "<p>3" + std::string(29, ' ') + "</p>");
    EXPECT_NE(filled.find("<p>text/html    "), std::string::npos);

    // Streamed responses keep their markers.
    Exchange streamed = host.Run(Request(), Page(marked, Framing::None));
    EXPECT_TRUE(SameBytes(Decoded(streamed), marked));
}

TEST_F(FilterTest, StatisticsFileNameChoosesThePage) {
    std::string marked = "<!-- DYNAMICSTATS:DeflateHits -->" + HtmlPage(1000);
    MutexLock(RulesLock, -1, __FILE__, __LINE__);
    StrCopyN(Settings.DynamicStatisticsFilename, "STATS.HTM", FILTER_STATS_FILENAME_SIZE);
    MutexUnlock(RulesLock);
    TestHost host;
    std::string other = Decoded(host.Run(Request("deflate", "/a/index.htm"), Page(marked)));
    EXPECT_EQ(other, marked);
    std::string stats = Decoded(host.Run(Request("deflate", "/a/stats.htm?x"), Page(marked)));
    EXPECT_EQ(stats.substr(0, 2), "1 ");
    EXPECT_EQ(stats.size(), marked.size());
}

}  // namespace
