// The verdict: one row per reason it gives, the texts of every reason, and the late reasons as a
// response meets them through the host, each counted and logged once.
#include <set>
#include <string>

#include "count/declines.h"
#include "decide/decision.h"
#include "filter_fixture.h"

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

}  // namespace
