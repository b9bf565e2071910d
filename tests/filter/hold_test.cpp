// What one response may hold: bounded in size and in time, and never for an event stream or a
// response whose application asked to stream it.
#include "filter_fixture.h"
#include "rawdata.h"

namespace {

using namespace filter_test;

// The uncompressed delivery of a response the filter gave up holding: the host's own framing and
// every byte, without any coding.
void ExpectSentAsItIs(const Exchange& exchange, const std::string& page, Framing framing,
                      const std::string& label) {
    EXPECT_FALSE(exchange.Has("Content-Encoding")) << label;
    EXPECT_TRUE(exchange.complete) << label;
    EXPECT_TRUE(SameBytes(exchange.body, page)) << label;
    if (framing == Framing::Chunked) {
        EXPECT_EQ(exchange.Get("Transfer-Encoding"), "chunked") << label;
        EXPECT_FALSE(exchange.Has("Content-Length")) << label;
    } else {
        EXPECT_EQ(exchange.Get("Content-Length"), std::to_string(page.size())) << label;
    }
}

// Replaces the hold's clock for the life of the object.
class HoldClockFor {
public:
    explicit HoldClockFor(double (*clock)()) { HoldClock = clock; }
    ~HoldClockFor() { HoldClock = TimerSeconds; }
};

double Frozen() {
    return 0;
}

// A large page, made quickly.
std::string LargePage(size_t size) {
    std::string piece = HtmlPage(1 << 20);
    std::string page;
    page.reserve(size);
    while (page.size() < size) page += piece;
    page.resize(size);
    return page;
}

TEST_F(FilterTest, HeldBodyNeverOutgrowsItsBound) {
    HoldClockFor clock(Frozen);  // the time limit is not what this is about
    struct Case {
        int32_t maxFileSize;
        size_t pageSize;
        size_t blockSize;
        uint32_t bound;
    };
    const Case cases[] = {
        {256 * 1024, 3 << 20, 65536, 256 * 1024},
        {300000, 1 << 20, 7000, 300000},
        {0, HOLD_CEILING + (6 << 20), 1 << 20, HOLD_CEILING},
    };
    for (const Case& c : cases) {
        Settings.MaxFileSize.store(c.maxFileSize);
        std::string label = std::to_string(c.maxFileSize) + "/" + std::to_string(c.pageSize);
        std::string page = LargePage(c.pageSize);
        TestHost host;
        Exchange exchange = host.Run(Request(), Page(page, Framing::Chunked, c.blockSize));
        ExpectSentAsItIs(exchange, page, Framing::Chunked, label);
        EXPECT_LE(host.LargestAllocation(), c.bound) << label;
        EXPECT_FALSE(exchange.aborted) << label;
    }
    // Not booked as compressed.
    EXPECT_EQ(EncoderTable[ENCODER_GZIP].Files.load(), 0);
    EXPECT_EQ(EncoderTable[ENCODER_NONE].Files.load(), 3);
    ExpectCountersBalanced();
}

TEST_F(FilterTest, AnnouncedLengthBeyondTheCeilingIsNotHeld) {
    Settings.MaxFileSize.store(0);  // no bound of its own
    DebugCapture debug;
    HostResponse response = Page("short");
    response.headers.push_back({"Content-Length", std::to_string(HOLD_CEILING + 1)});
    response.endsEarly = true;
    TestHost host;
    Exchange exchange = host.Run(Request(), response);
    EXPECT_FALSE(exchange.Has("Content-Encoding"));
    EXPECT_TRUE(debug.Contains("File too large"));
    EXPECT_EQ(host.LargestAllocation(), sizeof(RequestContext));
}

TEST_F(FilterTest, HeldBodyThatCannotGrowGoesOutAsItIs) {
    HoldClockFor clock(Frozen);
    std::string page = HtmlPage(600000);
    TestHost host;
    host.RefuseAllocationsAbove(250000);  // the first growth (204,800) works, the second not
    Exchange exchange = host.Run(Request(), Page(page, Framing::Chunked, 50000));
    ExpectSentAsItIs(exchange, page, Framing::Chunked, "refused growth");
    EXPECT_FALSE(exchange.aborted);
    ExpectCountersBalanced();
}

// A clock that advances half a second each time the filter looks at it.
double gNow = 0;
double SteppingClock() {
    return gNow += 0.5;
}

struct ReleaseCase {
    Framing framing;
    const char* contentType;
    int supportStreamed;
    bool slow;           // the clock runs past the hold's time limit
    bool askedToStream;  // the application sent "Compress-Stream: yes"
};

TEST_F(FilterTest, SlowAndEventStreamResponsesAreDeliveredAsTheyCome) {
    const ReleaseCase cases[] = {
        {Framing::Chunked, "text/html", 1, true, false},
        {Framing::Length, "text/html", 1, true, false},
        {Framing::Chunked, "text/html", 0, true, false},
        {Framing::Length, "text/html", 0, true, false},
        {Framing::Chunked, "text/event-stream", 1, false, false},
        {Framing::Length, "text/event-stream", 1, false, false},
        {Framing::None, "text/event-stream", 1, false, false},
        {Framing::Length, "text/plain", 1, false, true},
        {Framing::Chunked, "text/csv", 1, false, true},
    };
    Settings.HeaderControl.store(1);
    const size_t blockSize = 3000;
    for (const ReleaseCase& c : cases) {
        Settings.SupportStreamed.store(c.supportStreamed);
        gNow = 0;
        HoldClockFor clock(c.slow ? SteppingClock : Frozen);
        std::string label = std::string(c.contentType) + "/" +
                            std::to_string(static_cast<int>(c.framing)) + "/" +
                            std::to_string(c.supportStreamed);
        std::string page;
        for (int i = 0; page.size() < 40 * blockSize; i++) {
            page += "data: event " + std::to_string(i) + " " + std::string(40, 'x') + "\n\n";
        }
        HostResponse response = Page(page, c.framing, blockSize);
        response.headers[0].value = c.contentType;
        if (c.askedToStream) response.headers.push_back({"Compress-Stream", "yes"});
        TestHost host;
        Exchange exchange = host.Run(Request(), response);
        const std::vector<size_t>& wire = host.WireAfterBlocks();
        ASSERT_GE(wire.size(), 40u) << label;
        if (!c.supportStreamed) {
            ExpectSentAsItIs(exchange, page, c.framing, label);
            continue;
        }
        ASSERT_EQ(exchange.Get("Content-Encoding"), "gzip") << label;
        EXPECT_EQ(exchange.Get("Connection"), "close") << label;
        EXPECT_FALSE(exchange.Has("Content-Length")) << label;
        EXPECT_FALSE(exchange.Has("Transfer-Encoding")) << label;
        EXPECT_FALSE(exchange.Has("Compress-Stream")) << label;
        EXPECT_TRUE(SameBytes(Decoded(exchange), page)) << label;
        // From the release on (the 5th block at the latest), each block reaches the client
        // before the next one comes, and what the client has so far decodes to the page's start.
        for (size_t i = 5; i + 1 < 40; i++) {
            EXPECT_LT(wire[i], wire[i + 1]) << label << " block " << i;
        }
        std::string sofar = exchange.wire.substr(exchange.headerBlock.size(),
                                                 wire[20] - exchange.headerBlock.size());
        z_stream stream{};
        ASSERT_EQ(inflateInit2(&stream, 16 + 15), Z_OK);
        std::string plain(page.size(), '\0');
        stream.next_in = reinterpret_cast<Bytef*>(sofar.data());
        stream.avail_in = static_cast<uInt>(sofar.size());
        stream.next_out = reinterpret_cast<Bytef*>(plain.data());
        stream.avail_out = static_cast<uInt>(plain.size());
        inflate(&stream, Z_SYNC_FLUSH);
        plain.resize(stream.total_out);
        inflateEnd(&stream);
        EXPECT_GE(plain.size(), 15 * blockSize) << label;
        EXPECT_EQ(plain, page.substr(0, plain.size())) << label;
    }
    ExpectCountersBalanced();
}

}  // namespace
