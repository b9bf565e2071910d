// The filter host: notification order, nested WriteClient, raw data taken over or replaced,
// disabled notifications, header and server-variable callbacks, and request memory.
#include "filter_session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "server_identity.h"

namespace w3svc {
namespace {

using Behaviour = std::function<DWORD(HTTP_FILTER_CONTEXT*, DWORD, void*)>;

// Shared state of up to four test filters, one slot for each N of the entry points below. A test
// sets flags before Load, since Version reads them then; an empty behaviour answers
// SF_STATUS_REQ_NEXT_NOTIFICATION. calls holds the order in which the filters were entered.
struct TestFilters {
    DWORD flags[4] = {};
    Behaviour behaviour[4];
    std::vector<std::string> calls;  // "<filter>:<notification>"
    int terminated[4] = {};
};
// The entry points are plain functions with no argument for test state, so they reach it through
// this pointer. It must be set whenever a filter is loaded, notified or terminated.
TestFilters* g = nullptr;

const char* Name(DWORD type) {
    switch (type) {
        case SF_NOTIFY_PREPROC_HEADERS:
            return "preproc";
        case SF_NOTIFY_SEND_RESPONSE:
            return "response";
        case SF_NOTIFY_SEND_RAW_DATA:
            return "raw";
        case SF_NOTIFY_END_OF_REQUEST:
            return "end";
        case SF_NOTIFY_END_OF_NET_SESSION:
            return "session";
        default:
            return "?";
    }
}

// One instance per filter number, so that each filter has its own function and finds its own slot.
// The flags reported here decide both the notifications the filter gets and its priority.
template <int N>
BOOL Version(HTTP_FILTER_VERSION* version) {
    version->dwFilterVersion = HTTP_FILTER_REVISION;
    std::snprintf(version->lpszFilterDesc, SF_MAX_FILTER_DESC_LEN, "filter %d", N);
    version->dwFlags = g->flags[N];
    return TRUE;
}

// Records the call before running the behaviour, so a notification caused from inside a behaviour
// is listed after the one that caused it.
template <int N>
DWORD Proc(HTTP_FILTER_CONTEXT* pfc, DWORD type, void* data) {
    g->calls.push_back(std::to_string(N) + ":" + Name(type));
    return g->behaviour[N] ? g->behaviour[N](pfc, type, data) : SF_STATUS_REQ_NEXT_NOTIFICATION;
}

template <int N>
BOOL Terminate(DWORD) {
    ++g->terminated[N];
    return TRUE;
}

// Stands for the client connection and accepts all bytes, so a false from SendRaw or WriteClient
// comes from the session and not from a failed write.
struct Sink : WireSink {
    std::string bytes;
    bool Wire(const char* data, size_t size) override {
        bytes.append(data, size);
        return true;
    }
};

// Leaves out SF_NOTIFY_END_OF_NET_SESSION, so for filters with these flags the end of a session
// adds nothing to calls.
constexpr DWORD kAll = SF_NOTIFY_PREPROC_HEADERS | SF_NOTIFY_SEND_RESPONSE |
                       SF_NOTIFY_SEND_RAW_DATA | SF_NOTIFY_END_OF_REQUEST;

class FilterSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        g = &filters;
        request.method = "GET";
        request.target = "/a/b.html?x=1";
        request.headers.Add("Host", "example.test:8080");
        request.headers.Add("Accept-Encoding", "gzip");
        request.remoteAddr = "127.0.0.1";
        request.localPort = 8080;
    }
    void TearDown() override {
        // Terminate<N> writes through g, so the filters have to be terminated before it is
        // cleared.
        set.Terminate();  // while the recorder still exists
        g = nullptr;
    }

    // Adds filters 0..count-1 with their flags set beforehand.
    void Load(int count) {
        if (count > 0) set.Add("f0", Version<0>, Proc<0>, Terminate<0>);
        if (count > 1) set.Add("f1", Version<1>, Proc<1>, Terminate<1>);
        if (count > 2) set.Add("f2", Version<2>, Proc<2>, Terminate<2>);
        if (count > 3) set.Add("f3", Version<3>, Proc<3>, Terminate<3>);
    }

    TestFilters filters;
    FilterSet set;
    Sink sink;
    Request request;
};

// Filters 1 and 3 are high, 0 and 2 low, so priority puts 1 and 3 first; within a priority the
// load order decides, giving 1, 3, 0, 2.
TEST_F(FilterSessionTest, NotificationsFollowPriorityThenLoadOrder) {
    filters.flags[0] = SF_NOTIFY_ORDER_LOW | kAll;
    filters.flags[1] = SF_NOTIFY_ORDER_HIGH | kAll;
    filters.flags[2] = SF_NOTIFY_ORDER_DEFAULT | kAll;  // the default is low
    filters.flags[3] = SF_NOTIFY_ORDER_HIGH | kAll;
    Load(4);
    {
        FilterSession session(set, sink);
        session.BeginRequest(&request);
        session.PreprocHeaders();
    }
    std::vector<std::string> expected = {"1:preproc", "3:preproc", "0:preproc", "2:preproc"};
    EXPECT_EQ(filters.calls, expected);
    set.Terminate();
    set.Terminate();
    for (int n : filters.terminated) EXPECT_EQ(n, 1);
}

// The path is SendRaw with HOST, filter 0, WriteClient with OWN, filter 1, sink. Data written by a
// filter starts at the next filter behind it; if it went through filter 0 too, the behaviour would
// call itself without end.
TEST_F(FilterSessionTest, WriteClientPassesOnlyTheFiltersBehind) {
    filters.flags[0] = SF_NOTIFY_ORDER_HIGH | SF_NOTIFY_SEND_RAW_DATA;
    filters.flags[1] = SF_NOTIFY_ORDER_LOW | SF_NOTIFY_SEND_RAW_DATA;
    std::vector<std::string> seenByLow;
    filters.behaviour[0] = [](HTTP_FILTER_CONTEXT* pfc, DWORD, void* data) {
        auto* raw = static_cast<HTTP_FILTER_RAW_DATA*>(data);
        char own[] = "OWN";
        DWORD size = 3;
        EXPECT_TRUE(pfc->WriteClient(pfc, own, &size, 0));
        raw->cbInData = 0;  // taken over: nothing of the host's block goes out
        // Ends the chain for the host's block, so filter 1 is not called with the emptied one.
        return DWORD{SF_STATUS_REQ_HANDLED_NOTIFICATION};
    };
    filters.behaviour[1] = [&](HTTP_FILTER_CONTEXT*, DWORD, void* data) {
        auto* raw = static_cast<HTTP_FILTER_RAW_DATA*>(data);
        seenByLow.emplace_back(static_cast<char*>(raw->pvInData), raw->cbInData);
        return DWORD{SF_STATUS_REQ_NEXT_NOTIFICATION};
    };
    Load(2);
    FilterSession session(set, sink);
    session.BeginRequest(&request);
    EXPECT_TRUE(session.SendRaw("HOST", 4));
    EXPECT_EQ(sink.bytes, "OWN");
    EXPECT_EQ(seenByLow, std::vector<std::string>{"OWN"});
}

TEST_F(FilterSessionTest, RawDataCanBeReplacedWithFilterMemory) {
    filters.flags[0] = SF_NOTIFY_SEND_RAW_DATA;
    filters.behaviour[0] = [](HTTP_FILTER_CONTEXT* pfc, DWORD, void* data) {
        auto* raw = static_cast<HTTP_FILTER_RAW_DATA*>(data);
        // The new data has to outlive this call, because the host sends it after the behaviour
        // returns; a local array would be gone by then. Memory from AllocMem lives until the end
        // of the request.
        char* own = static_cast<char*>(pfc->AllocMem(pfc, 16, 0));
        std::memcpy(own, "[", 1);
        std::memcpy(own + 1, raw->pvInData, raw->cbInData);
        // For abc the bracket goes to index 4 and the size grows from 3 to 5, within the 16
        // allocated.
        own[raw->cbInData + 1] = ']';
        raw->pvInData = own;
        raw->cbInData += 2;
        raw->cbInBuffer = 16;
        return DWORD{SF_STATUS_REQ_NEXT_NOTIFICATION};
    };
    Load(1);
    FilterSession session(set, sink);
    session.BeginRequest(&request);
    session.SendRaw("abc", 3);
    EXPECT_EQ(sink.bytes, "[abc]");
    EXPECT_EQ(session.RequestMemoryBlocks(), 1u);
    session.EndOfRequest();
    EXPECT_EQ(session.RequestMemoryBlocks(), 0u);  // released with the request, not the connection
}

// A block a filter fails cannot be skipped: the body would reach the client with a gap. The
// response ends there and the connection closes; a filter that wants no more raw data lets
// the server send the body by other means.
TEST_F(FilterSessionTest, RawBlockFailedByAFilterEndsTheResponse) {
    filters.flags[0] = SF_NOTIFY_SEND_RAW_DATA;
    filters.behaviour[0] = [](HTTP_FILTER_CONTEXT*, DWORD, void* data) {
        auto* raw = static_cast<HTTP_FILTER_RAW_DATA*>(data);
        bool fail = std::string(static_cast<char*>(raw->pvInData), raw->cbInData) == "bad";
        return DWORD{fail ? SF_STATUS_REQ_ERROR : SF_STATUS_REQ_NEXT_NOTIFICATION};
    };
    Load(1);
    FilterSession session(set, sink);
    session.BeginRequest(&request);
    EXPECT_TRUE(session.RawDataWanted());
    EXPECT_TRUE(session.SendRaw("one,", 4));
    EXPECT_FALSE(session.SendRaw("bad", 3));
    // The filter would let this block pass, but the response has already ended with the failed
    // one, so the sink keeps just the first block.
    EXPECT_FALSE(session.SendRaw("two", 3));
    EXPECT_EQ(sink.bytes, "one,");
    EXPECT_TRUE(session.Outcome().close);

    FilterSession quiet(set, sink);
    quiet.BeginRequest(&request);
    // Turning raw data off works here outside a notification, and RawDataWanted turns false
    // although the filter's flags still ask for it.
    EXPECT_TRUE(quiet.Context(0)->ServerSupportFunction(
        quiet.Context(0), SF_REQ_DISABLE_NOTIFICATIONS, nullptr, SF_NOTIFY_SEND_RAW_DATA, 0));
    EXPECT_FALSE(quiet.RawDataWanted());
}

// A response whose application failed is broken before END_OF_REQUEST: a filter that held the
// body and writes it there is refused, and nothing more reaches the client.
TEST_F(FilterSessionTest, BrokenResponseRefusesTheFiltersWritesAtItsEnd) {
    filters.flags[0] = SF_NOTIFY_SEND_RAW_DATA | SF_NOTIFY_END_OF_REQUEST;
    std::string held;
    std::vector<BOOL> written;
    filters.behaviour[0] = [&](HTTP_FILTER_CONTEXT* pfc, DWORD type, void* data) {
        if (type == SF_NOTIFY_SEND_RAW_DATA) {  // holds every block
            auto* raw = static_cast<HTTP_FILTER_RAW_DATA*>(data);
            held.append(static_cast<char*>(raw->pvInData), raw->cbInData);
            // An empty block with the normal status sends nothing but is not an error, so SendRaw
            // still returns true.
            raw->cbInData = 0;
        } else {
            DWORD size = static_cast<DWORD>(held.size());
            written.push_back(pfc->WriteClient(pfc, held.data(), &size, 0));
            EXPECT_EQ(size, 0u);
            // Even a write of no bytes is refused, so a filter cannot take its success as a sign
            // that the response is still open.
            DWORD none = 0;
            written.push_back(pfc->WriteClient(pfc, held.data(), &none, 0));
        }
        return DWORD{SF_STATUS_REQ_NEXT_NOTIFICATION};
    };
    Load(1);
    FilterSession session(set, sink);
    session.BeginRequest(&request);
    EXPECT_TRUE(session.SendRaw("a third of the page", 19));
    session.Break();
    // After Break the block does not reach the filter either: held keeps its first 19 bytes.
    EXPECT_FALSE(session.SendRaw("more", 4));
    // END_OF_REQUEST is still delivered after Break, which is why written gets its two entries.
    session.EndOfRequest();
    EXPECT_EQ(written, (std::vector<BOOL>{FALSE, FALSE}));
    EXPECT_EQ(held, "a third of the page");
    EXPECT_TRUE(sink.bytes.empty());
}

// Released blocks serve the thread's next requests (no fresh pages per response); a block
// still in use is never handed out twice, and large blocks are not kept.
TEST_F(FilterSessionTest, RequestMemoryIsReusedByTheNextRequest) {
    struct Seen {
        std::vector<void*> blocks;
        DWORD size = 0;
        int count = 1;
    } seen;
    static Seen* current = nullptr;
    current = &seen;
    filters.flags[0] = SF_NOTIFY_PREPROC_HEADERS;
    filters.behaviour[0] = [](HTTP_FILTER_CONTEXT* pfc, DWORD, void*) {
        for (int i = 0; i < current->count; ++i) {
            void* block = pfc->AllocMem(pfc, current->size, 0);
            EXPECT_NE(block, nullptr);
            if (block) std::memset(block, 0x5a, current->size);  // all of it is usable
            current->blocks.push_back(block);
        }
        return DWORD{SF_STATUS_REQ_NEXT_NOTIFICATION};
    };
    Load(1);
    FilterSession session(set, sink);
    // Runs one whole request. The returned addresses are already released at that point and may be
    // compared but not used.
    auto serve = [&](DWORD size, int count) {
        seen.blocks.clear();
        seen.size = size;
        seen.count = count;
        session.BeginRequest(&request);
        session.PreprocHeaders();
        session.EndOfRequest();
        return seen.blocks;
    };
    std::vector<void*> first = serve(3000, 2);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_NE(first[0], first[1]);
    std::vector<void*> second = serve(2500, 2);  // the same size class
    EXPECT_EQ(std::set<void*>(first.begin(), first.end()),
              std::set<void*>(second.begin(), second.end()));
    EXPECT_NE(serve(4u << 20, 1)[0], nullptr);  // beyond what is kept: freed, no leak
    EXPECT_EQ(session.RequestMemoryBlocks(), 0u);
    // The static pointer outlives seen, so it is cleared before the test returns.
    current = nullptr;
}

// The filter asks for all four notifications and in PREPROC_HEADERS switches the other three off,
// on each request anew. Both requests run every stage, so calls holds just the two preproc
// entries, and each x reaches the sink without passing the filter.
TEST_F(FilterSessionTest, DisabledNotificationsComeBackWithTheNextRequest) {
    filters.flags[0] = kAll;
    filters.behaviour[0] = [](HTTP_FILTER_CONTEXT* pfc, DWORD type, void*) {
        if (type == SF_NOTIFY_PREPROC_HEADERS) {
            EXPECT_TRUE(pfc->ServerSupportFunction(
                pfc, SF_REQ_DISABLE_NOTIFICATIONS, nullptr,
                SF_NOTIFY_SEND_RESPONSE | SF_NOTIFY_SEND_RAW_DATA | SF_NOTIFY_END_OF_REQUEST, 0));
        }
        return DWORD{SF_STATUS_REQ_NEXT_NOTIFICATION};
    };
    Load(1);
    FilterSession session(set, sink);
    for (int i = 0; i < 2; ++i) {
        session.BeginRequest(&request);
        session.PreprocHeaders();
        Response response;
        session.SendResponse(&response);
        session.SendRaw("x", 1);
        session.EndOfRequest();
    }
    std::vector<std::string> expected = {"0:preproc", "0:preproc"};
    EXPECT_EQ(filters.calls, expected);
    EXPECT_EQ(sink.bytes, "xx");
}

TEST_F(FilterSessionTest, HeaderCallbacksReadAndChangeRequestAndResponse) {
    filters.flags[0] = SF_NOTIFY_PREPROC_HEADERS | SF_NOTIFY_SEND_RESPONSE;
    filters.behaviour[0] = [](HTTP_FILTER_CONTEXT* pfc, DWORD type, void* data) {
        // Both notifications deliver the same structure, so one cast serves; type tells whether
        // the callbacks work on the request or on the response.
        auto* h = static_cast<HTTP_FILTER_PREPROC_HEADERS*>(data);
        char buffer[64];
        // size goes in and out: room in the buffer before the call, size of the value with its
        // terminator after it. So gzip gives 5, and size is reset before the next call.
        DWORD size = sizeof buffer;
        if (type == SF_NOTIFY_PREPROC_HEADERS) {
            EXPECT_TRUE(h->GetHeader(pfc, const_cast<char*>("Accept-Encoding:"), buffer, &size));
            EXPECT_STREQ(buffer, "gzip");
            EXPECT_EQ(size, 5u);
            size = sizeof buffer;
            // url has no colon and names the request target, query included, not a header field.
            EXPECT_TRUE(h->GetHeader(pfc, const_cast<char*>("url"), buffer, &size));
            EXPECT_STREQ(buffer, "/a/b.html?x=1");
            size = 2;  // too small: FALSE and the size needed
            // 13 characters and the terminator need 14 bytes; a caller can allocate that and ask
            // again.
            EXPECT_FALSE(h->GetHeader(pfc, const_cast<char*>("url"), buffer, &size));
            EXPECT_EQ(size, 14u);
            size = sizeof buffer;  // absent: FALSE and no room needed
            EXPECT_FALSE(h->GetHeader(pfc, const_cast<char*>("Range:"), buffer, &size));
            EXPECT_EQ(size, 0u);
            EXPECT_TRUE(h->SetHeader(pfc, const_cast<char*>("X-Added:"), const_cast<char*>("1")));
            size = sizeof buffer;
            EXPECT_TRUE(
                pfc->GetServerVariable(pfc, const_cast<char*>("SERVER_NAME"), buffer, &size));
            EXPECT_STREQ(buffer, "example.test");
            size = sizeof buffer;
            EXPECT_TRUE(pfc->GetServerVariable(pfc, const_cast<char*>("HTTP_ACCEPT_ENCODING"),
                                               buffer, &size));
            EXPECT_STREQ(buffer, "gzip");
            size = sizeof buffer;
            EXPECT_TRUE(
                pfc->GetServerVariable(pfc, const_cast<char*>("QUERY_STRING"), buffer, &size));
            EXPECT_STREQ(buffer, "x=1");
            size = sizeof buffer;
            EXPECT_FALSE(
                pfc->GetServerVariable(pfc, const_cast<char*>("NO_SUCH_VARIABLE"), buffer, &size));
            EXPECT_EQ(size, 0u);
        } else {
            EXPECT_EQ(h->HttpStatus, 200u);
            EXPECT_TRUE(h->GetHeader(pfc, const_cast<char*>("Content-Length:"), buffer, &size));
            size = sizeof buffer;
            EXPECT_FALSE(h->GetHeader(pfc, const_cast<char*>("Transfer-Encoding:"), buffer, &size));
            EXPECT_EQ(size, 0u);
            // The failed call leaves the buffer untouched, with the value from the call before it.
            EXPECT_STREQ(buffer, "10");
            // An empty value removes the field. A filter that encodes the body changes its length,
            // so the old Content-Length must not go out.
            h->SetHeader(pfc, const_cast<char*>("Content-Length:"), const_cast<char*>(""));
            h->SetHeader(pfc, const_cast<char*>("Content-Encoding:"), const_cast<char*>("gzip"));
            h->AddHeader(pfc, const_cast<char*>("Vary:"), const_cast<char*>("Accept-Encoding"));
        }
        return DWORD{SF_STATUS_REQ_NEXT_NOTIFICATION};
    };
    Load(1);
    FilterSession session(set, sink);
    session.BeginRequest(&request);
    session.PreprocHeaders();
    ASSERT_NE(request.headers.Find("X-Added"), nullptr);
    Response response;
    response.headers.Set("Content-Length", "10");
    session.SendResponse(&response);
    EXPECT_EQ(response.headers.Find("Content-Length"), nullptr);
    ASSERT_NE(response.headers.Find("Content-Encoding"), nullptr);
    EXPECT_EQ(*response.headers.Find("Vary"), "Accept-Encoding");
}

TEST_F(FilterSessionTest, ServerVariablesAnswerFromTheRequest) {
    // Filter 0 has no flags and so asks for no notification; it is loaded so that Context(0)
    // exists.
    Load(1);
    request.remotePort = 40000;
    request.localAddr = "127.0.0.2";
    // Joins the gzip field from SetUp. HTTP_ACCEPT_ENCODING gives both values joined by a comma,
    // while ALL_HTTP gives one line for each field.
    request.headers.Add("Accept-Encoding", "br");
    request.body = "abc";
    FilterSession session(set, sink);
    session.BeginRequest(&request);
    const std::pair<const char*, std::string> cases[] = {
        {"SERVER_NAME", "example.test"},
        {"SERVER_PORT", "8080"},
        {"SERVER_PROTOCOL", "HTTP/1.1"},
        {"SERVER_SOFTWARE", kServerIdentity},
        {"REMOTE_ADDR", "127.0.0.1"},
        {"REMOTE_HOST", "127.0.0.1"},
        {"REMOTE_PORT", "40000"},
        {"LOCAL_ADDR", "127.0.0.2"},
        {"REQUEST_METHOD", "GET"},
        {"URL", "/a/b.html"},
        {"PATH_INFO", "/a/b.html"},
        {"QUERY_STRING", "x=1"},
        {"HTTPS", "off"},
        {"CONTENT_LENGTH", "3"},  // no Content-Length field: the body read
        {"CONTENT_TYPE", ""},
        {"ALL_HTTP",
         "HTTP_HOST:example.test:8080\nHTTP_ACCEPT_ENCODING:gzip\nHTTP_ACCEPT_ENCODING:br\n"},
        {"HTTP_ACCEPT_ENCODING", "gzip, br"},
    };
    for (const auto& [name, expected] : cases) {
        // A leftover value makes sure that an empty result, as for CONTENT_TYPE, is really
        // assigned.
        std::string value = "stale";
        EXPECT_TRUE(session.ServerVariable(name, &value)) << name;
        EXPECT_EQ(value, expected) << name;
    }
    std::string value;
    // An unknown name, a prefix without a field name, a field the request lacks and a name in the
    // wrong case all give false. CONTENT_TYPE above differs: it is a known variable and gives true
    // with an empty value.
    for (const char* unknown : {"NO_SUCH_VARIABLE", "HTTP_", "HTTP_RANGE", "server_name"})
        EXPECT_FALSE(session.ServerVariable(unknown, &value)) << unknown;
    EXPECT_FALSE(session.Context(0)->fIsSecurePort);
    request.secure = true;  // a host that has TLS in front
    session.BeginRequest(&request);
    EXPECT_TRUE(session.ServerVariable("HTTPS", &value));
    EXPECT_EQ(value, "on");
    EXPECT_TRUE(session.Context(0)->fIsSecurePort);
}

// close tells that the connection ends, answered that the filter finished the request itself. The
// same status can differ by notification: SF_STATUS_REQ_FINISHED counts as an answer in
// PREPROC_HEADERS, but at END_OF_REQUEST it just closes.
TEST_F(FilterSessionTest, OutcomesOfFilterStatusCodes) {
    struct Case {
        const char* name;
        DWORD notification;
        DWORD status;
        bool close;
        bool answered;
    };
    const Case cases[] = {
        {"finished at end closes", SF_NOTIFY_END_OF_REQUEST, SF_STATUS_REQ_FINISHED, true, false},
        {"finished in preproc answers", SF_NOTIFY_PREPROC_HEADERS, SF_STATUS_REQ_FINISHED, true,
         true},
        {"keep-conn in preproc answers", SF_NOTIFY_PREPROC_HEADERS,
         SF_STATUS_REQ_FINISHED_KEEP_CONN, false, true},
        {"error closes", SF_NOTIFY_SEND_RESPONSE, SF_STATUS_REQ_ERROR, true, false},
        {"next changes nothing", SF_NOTIFY_END_OF_REQUEST, SF_STATUS_REQ_NEXT_NOTIFICATION, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the FilterSet so that it is destroyed after it; the entry points of this
        // round use it through g.
        TestFilters local;
        g = &local;
        local.flags[0] = c.notification;
        DWORD status = c.status;
        local.behaviour[0] = [status](HTTP_FILTER_CONTEXT*, DWORD, void*) { return status; };
        FilterSet one;
        one.Add("f0", Version<0>, Proc<0>, Terminate<0>);
        FilterSession session(one, sink);
        session.BeginRequest(&request);
        session.PreprocHeaders();
        Response response;
        session.SendResponse(&response);
        // Taken before EndOfRequest as well, so that an answer is seen even if the end of the
        // request resets it.
        FilterOutcome before = session.Outcome();
        session.EndOfRequest();
        FilterOutcome after = session.Outcome();
        EXPECT_EQ(after.close, c.close);
        EXPECT_EQ(before.answered || after.answered, c.answered);
    }
}

TEST_F(FilterSessionTest, WriteClientIsRefusedOutsideNotifications) {
    filters.flags[0] = SF_NOTIFY_PREPROC_HEADERS;
    // The session is still alive at the late call and its context with it, so it is the lack of a
    // running notification that makes WriteClient fail.
    HTTP_FILTER_CONTEXT* kept = nullptr;
    filters.behaviour[0] = [&](HTTP_FILTER_CONTEXT* pfc, DWORD, void*) {
        kept = pfc;
        return DWORD{SF_STATUS_REQ_NEXT_NOTIFICATION};
    };
    Load(1);
    FilterSession session(set, sink);
    session.BeginRequest(&request);
    session.PreprocHeaders();
    ASSERT_NE(kept, nullptr);
    char text[] = "late";
    DWORD size = 4;
    EXPECT_FALSE(kept->WriteClient(kept, text, &size, 0));
    EXPECT_TRUE(sink.bytes.empty());
}

}  // namespace
}  // namespace w3svc

namespace w3svc {
namespace {

// A library that cannot be used leaves no entry behind in Filters(). Where libz.so.1 is not
// installed, its entry is one more missing file.
TEST(FilterSetTest, LibrariesThatCannotServeAsFiltersAreSkipped) {
    FilterSet set;
    // Missing file; a real library without the entry points; a directory.
    set.Load({{"Missing", "/nonexistent/filter.so"}, {"NotAFilter", "libz.so.1"}, {"Dir", "/"}});
    EXPECT_TRUE(set.Filters().empty());
}

}  // namespace
}  // namespace w3svc
