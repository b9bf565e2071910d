// The verdict: one row per reason it gives, the texts of every reason, and the late reasons as a
// response meets them through the host, each counted and logged once.
#include <functional>
#include <set>
#include <string>

#include "count/declines.h"
#include "decide/decision.h"
#include "filter_fixture.h"
#include "rawdata.h"

namespace {

using namespace filter_test;

struct RequestCase {
    RequestFacts facts;
    DeclineReason expected;
    int varies;
};

TEST(Decision, RequestOneRowPerReason) {
    // enabled, coding, head, get, range, http10, proxied
    const RequestCase cases[] = {
        {{1, ENCODER_GZIP, 0, 1, 0, 0, 0}, DECLINE_NONE, 1},
        {{0, ENCODER_GZIP, 0, 1, 0, 0, 0}, DECLINE_DISABLED, 0},
        {{1, ENCODER_NONE, 0, 1, 1, 1, 1}, DECLINE_NO_CODING, 1},
        {{1, ENCODER_DEFLATE, 1, 0, 1, 0, 0}, DECLINE_HEAD, 1},
        {{1, ENCODER_GZIP, 0, 0, 1, 1, 1}, DECLINE_METHOD, 0},
        {{1, ENCODER_GZIP, 0, 1, 1, 1, 1}, DECLINE_RANGE, 1},
        {{1, ENCODER_GZIP, 0, 1, 0, 1, 1}, DECLINE_PROTOCOL, 1},
        {{1, ENCODER_GZIP, 0, 1, 0, 0, 1}, DECLINE_PROXY, 1},
    };
    for (const RequestCase& c : cases) {
        const DeclineReason reason = JudgeRequest(&c.facts);
        EXPECT_EQ(reason, c.expected) << DeclineReasonText(c.expected);
        EXPECT_EQ(RequestVaries(reason), c.varies) << DeclineReasonText(c.expected);
    }
}

TEST(Decision, StatusOneRowPerReason) {
    const struct {
        uint32_t status;
        DeclineReason expected;
    } cases[] = {{200, DECLINE_NONE},    {206, DECLINE_NONE},   {304, DECLINE_NONE},
                 {100, DECLINE_INTERIM}, {101, DECLINE_STATUS}, {404, DECLINE_STATUS},
                 {500, DECLINE_STATUS}};
    for (const auto& c : cases) EXPECT_EQ(JudgeStatus(c.status), c.expected) << c.status;
}

// A whole 5,000-byte HTML body the rules allow, everything supported.
ResponseFacts Whole() {
    ResponseFacts facts = {};
    facts.whole = 1;
    facts.rulesAllow = 1;
    facts.pageEnabled = -1;
    facts.lengthKnown = 1;
    facts.length = 5000;
    facts.minimum = 256;
    facts.maximum = 1000000;
    facts.supportStreamed = 1;
    facts.supportChunked = 1;
    return facts;
}

// A 304: no body, no length; the rules allow its type.
ResponseFacts Partial() {
    ResponseFacts facts = {};
    facts.rulesAllow = 1;
    facts.pageEnabled = -1;
    return facts;
}

struct ResponseCase {
    const char* name;
    void (*change)(ResponseFacts*);
    DeclineReason expected;
};

TEST(Decision, ResponseOneRowPerReason) {
    const ResponseCase cases[] = {
        {"whole", [](ResponseFacts*) {}, DECLINE_NONE},
        {"rules deny", [](ResponseFacts* f) { f->rulesAllow = 0; }, DECLINE_RULES},
        {"page says no", [](ResponseFacts* f) { f->pageEnabled = 0; }, DECLINE_PAGE},
        {"page overrides the rules",
         [](ResponseFacts* f) {
             f->rulesAllow = 0;
             f->pageEnabled = 1;
         },
         DECLINE_NONE},
        {"page overrides the rules, not the bounds",
         [](ResponseFacts* f) {
             f->rulesAllow = 0;
             f->pageEnabled = 1;
             f->length = 10;
         },
         DECLINE_TOO_SMALL},
        {"too small", [](ResponseFacts* f) { f->length = 255; }, DECLINE_TOO_SMALL},
        {"no lower bound", [](ResponseFacts* f) { f->minimum = 0, f->length = 1; }, DECLINE_NONE},
        {"too large", [](ResponseFacts* f) { f->length = 1000001; }, DECLINE_TOO_LARGE},
        {"no length, streaming off",
         [](ResponseFacts* f) {
             f->lengthKnown = 0;
             f->supportStreamed = 0;
         },
         DECLINE_NO_STREAMING},
        {"event stream, streaming off",
         [](ResponseFacts* f) {
             f->eventStream = 1;
             f->supportStreamed = 0;
         },
         DECLINE_NO_STREAMING},
        {"chunked off",
         [](ResponseFacts* f) {
             f->lengthKnown = 0;
             f->chunked = 1;
             f->supportChunked = 0;
         },
         DECLINE_NO_CHUNKED},
        {"other transfer coding", [](ResponseFacts* f) { f->otherTransfer = 1; },
         DECLINE_TRANSFER_CODING},
        {"already encoded", [](ResponseFacts* f) { f->encoded = 1; }, DECLINE_ENCODED},
        {"a 304 compressible when whole", [](ResponseFacts* f) { *f = Partial(); },
         DECLINE_NOT_WHOLE},
        {"a 304 already encoded",
         [](ResponseFacts* f) {
             *f = Partial();
             f->encoded = 1;
         },
         DECLINE_ENCODED},
    };
    for (const ResponseCase& c : cases) {
        ResponseFacts facts = Whole();
        c.change(&facts);
        EXPECT_EQ(JudgeResponse(&facts), c.expected) << c.name;
    }
}

TEST(Decision, DeliveryModeFollowsTheFraming) {
    ResponseFacts facts = Whole();
    EXPECT_EQ(ChooseDeliveryMode(&facts).streamed, 0);
    facts.lengthKnown = 0;
    EXPECT_EQ(ChooseDeliveryMode(&facts).streamed, 1);
    facts.chunked = 1;
    EXPECT_EQ(ChooseDeliveryMode(&facts).streamed, 0);
    EXPECT_EQ(ChooseDeliveryMode(&facts).chunked, 1);
    facts.eventStream = 1;
    EXPECT_EQ(ChooseDeliveryMode(&facts).streamed, 1);
    EXPECT_EQ(ChooseDeliveryMode(&facts).chunked, 1);
}

TEST(Decision, EveryReasonHasItsOwnTextAndMarkerName) {
    std::set<std::string> texts;
    std::set<std::string> markers;
    for (int32_t reason = 0; reason < DECLINE_COUNT; reason++) {
        texts.insert(DeclineReasonText(reason));
        if (reason != DECLINE_NONE) markers.insert(DeclineMarkerName(reason));
    }
    EXPECT_EQ(texts.size(), static_cast<size_t>(DECLINE_COUNT));
    EXPECT_EQ(markers.size(), static_cast<size_t>(DECLINE_COUNT - 1));
    EXPECT_STREQ(DeclineReasonText(DECLINE_COUNT), "Unknown");
    EXPECT_STREQ(DeclineMarkerName(-1), "");
    Delivery delivery = {};
    SetVerdict(&delivery, DECLINE_NONE);
    EXPECT_EQ(delivery.encode, 1);
    SetVerdict(&delivery, DECLINE_HOLD_LIMIT);
    EXPECT_EQ(delivery.encode, 0);
    EXPECT_EQ(delivery.declined, DECLINE_HOLD_LIMIT);
}

// A response declined on the way is counted once under its reason, and the debug log says why.
TEST_F(FilterTest, DeclinesAreCountedAndLoggedWithTheirReason) {
    DebugCapture debug;
    TestHost host;
    const std::string page = HtmlPage(5000);
    host.Run(Request(""), Page(page));
    host.Run(Request("gzip", "/small.html"), Page("tiny"));
    HostResponse coded = Page(page);
    coded.headers.push_back({"Content-Encoding", "br"});
    host.Run(Request(), coded);
    HostRequest post = Request();
    post.method = "POST";
    host.Run(post, Page(page));
    EXPECT_EQ(DeclineCount(DECLINE_NO_CODING), 1);
    EXPECT_EQ(DeclineCount(DECLINE_TOO_SMALL), 1);
    EXPECT_EQ(DeclineCount(DECLINE_ENCODED), 1);
    EXPECT_EQ(DeclineCount(DECLINE_METHOD), 1);
    EXPECT_EQ(DeclineTotal(), 4);
    EXPECT_TRUE(debug.Contains("Declined [File too small] /small.html"));
    EXPECT_TRUE(debug.Contains("Declined [No support] /index.html"));
    ExpectCountersBalanced();
}

// The reasons that come late, after the response was judged compressible: each one's response
// still reaches the client whole and uncoded, and is counted under that reason alone.
TEST_F(FilterTest, LateReasonsOneRowPerReason) {
    struct Case {
        const char* name;
        DeclineReason reason;
        std::function<void(TestHost*, HostResponse*)> arrange;
    };
    static double now = 0;
    const Case cases[] = {
        {"no header block seen", DECLINE_NO_HEADER,
         [](TestHost*, HostResponse* r) { r->ownHeaderBlock = true; }},
        {"outgrows the hold", DECLINE_HOLD_LIMIT,
         [](TestHost*, HostResponse* r) {
             Settings.MaxFileSize.store(100000);
             r->framing = Framing::Chunked;
         }},
        {"held too long without streaming", DECLINE_HELD_TOO_LONG,
         [](TestHost*, HostResponse*) {
             Settings.SupportStreamed.store(0);
             HoldClock = [] { return now += 0.5; };
         }},
        {"no memory to grow the hold", DECLINE_NO_MEMORY,
         [](TestHost* host, HostResponse* r) {
             host->RefuseAllocationsAbove(250000);
             r->framing = Framing::Chunked;
         }},
    };
    const std::string page = HtmlPage(600000);
    for (const Case& c : cases) {
        ResetFilterSettings();
        HoldClock = [] { return 0.0; };
        ResetDeclineCounts();
        TestHost host;
        HostResponse response = Page(page, Framing::Length, 20000);
        c.arrange(&host, &response);
        Exchange exchange = host.Run(Request(), response);
        HoldClock = TimerSeconds;
        EXPECT_FALSE(exchange.Has("Content-Encoding")) << c.name;
        EXPECT_TRUE(SameBytes(exchange.body, page)) << c.name;
        EXPECT_EQ(DeclineCount(c.reason), 1) << c.name;
        EXPECT_EQ(DeclineTotal(), 1) << c.name;
    }

    // A coding that cannot start: somewhere among a streamed response's allocations one refused
    // makes it fail, and that response too arrives whole, uncoded.
    ResetFilterSettings();
    int failed = 0;
    for (int refused = 1; refused < 30; refused++) {
        ResetDeclineCounts();
        TestHost host;
        host.RefuseAllocation(refused);
        Exchange exchange = host.Run(Request(), Page(page, Framing::None));
        if (DeclineCount(DECLINE_CODING_FAILED) == 0) continue;
        failed++;
        EXPECT_FALSE(exchange.Has("Content-Encoding")) << refused;
        EXPECT_TRUE(exchange.aborted || SameBytes(exchange.body, page)) << refused;
    }
    EXPECT_GT(failed, 0);
}

}  // namespace
