// Header lists, dates, and the wire tap that decides whether a connection can be reused from
// the bytes that actually reached the client.
#include "message.h"

#include <gtest/gtest.h>

#include <ctime>

namespace w3svc {
namespace {

// Set keeps one field per name: the three Adds leave Vary, X and vary, and Set turns them into two
// fields, since "Vary" and "vary" count as the same name.
TEST(HeaderListTest, SetReplacesEveryFieldOfTheNameIgnoringCase) {
    HeaderList h;
    h.Add("Vary", "a");
    h.Add("X", "1");
    h.Add("vary", "b");
    h.Set("VARY", "c");
    ASSERT_EQ(h.Fields().size(), 2u);
    // Index 0 pins the position as well as the value: the new value takes the place of the first
    // match, where an append would have left X in front.
    EXPECT_EQ(h.Fields()[0].second, "c");
    h.Remove("vAry");
    EXPECT_EQ(h.Find("Vary"), nullptr);
    EXPECT_EQ(*h.Find("x"), "1");
}

// The same instant is read in three spellings: the preferred form, the older one with a full
// weekday and a two-digit year (94 becomes 1994), and the asctime form, whose day is padded with a
// space. Unreadable text yields an empty optional, not a time of zero.
TEST(HttpDateTest, RoundTripsAndReadsObsoleteForms) {
    EXPECT_EQ(HttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
    EXPECT_EQ(ParseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
    EXPECT_EQ(ParseHttpDate("Sun Nov  6 08:49:37 1994"), 784111777);
    EXPECT_FALSE(ParseHttpDate("yesterday").has_value());
}

// The date is computed without the C library; it must agree with strftime on every kind of
// day: before 1970, leap days, century years, the last second of a year.
TEST(HttpDateTest, AgreesWithTheCLibrary) {
    // The starts are 1969-12-30 23:59:59, the epoch, 2000-02-29, 2100-02-28 23:59:59 (2100 has no
    // leap day, so March follows) and the last second of 9999, from which later steps run into a
    // five-digit year.
    for (std::time_t when : {std::time_t{-86401}, std::time_t{0}, std::time_t{951782400},
                             std::time_t{4107542399}, std::time_t{253402300799}}) {
        // A step is a week plus 1 h 0 min 7 s, so the time of day drifts from sample to sample.
        // Each start gets 57 samples spread over 400 days.
        for (std::time_t step = 0; step < 400 * 86400; step += 86400 * 7 + 3607) {
            std::time_t t = when + step;
            std::tm tm{};
            gmtime_r(&t, &tm);
            char expected[64];
            std::strftime(expected, sizeof expected, "%a, %d %b %Y %H:%M:%S GMT", &tm);
            ASSERT_EQ(HttpDate(t), expected) << t;
        }
    }
    std::time_t before = std::time(nullptr);
    std::string now = HttpDateNow();
    // The clock may tick between the two reads, so the following second is accepted too.
    EXPECT_TRUE(now == HttpDate(before) || now == HttpDate(before + 1)) << now;
}

// Without a Host field the name falls back to the local address.
TEST(RequestTest, ServerNameComesFromHostWithoutPort) {
    Request r;
    r.localAddr = "127.0.0.1";
    EXPECT_EQ(r.ServerName(), "127.0.0.1");
    r.headers.Add("Host", "www.example.test:8080");
    EXPECT_EQ(r.ServerName(), "www.example.test");
    // An IPv6 literal has colons of its own, so cutting at the first one would leave "[". Only
    // what follows the closing bracket is the port.
    r.headers.Set("Host", "[::1]:8080");
    EXPECT_EQ(r.ServerName(), "[::1]");
}

TEST(WireTapTest, ReuseIsDecidedFromTheWireBytes) {
    struct Case {
        const char* name;
        std::vector<std::string> blocks;  // as written, possibly split anywhere
        bool head;
        // The HTTP version handed to AllowsReuse, 11 for 1.1 and 10 for 1.0. It is separate from
        // the status line, which says HTTP/1.1 even in the 1.0 cases.
        int version;
        bool reusable;
        int status;
    };
    // Reuse needs an end of body the client can find. With a length of 5 and only "abc" sent, it
    // would take the next reply's first two bytes as body, so the connection must not be reused.
    // HEAD and 304 replies end at the blank line, whatever length they announce.
    const Case cases[] = {
        {"length delimited",
         {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"},
         false,
         11,
         true,
         200},
        {"split head and body",
         {"HTTP/1.1 200 OK\r\nContent-Le", "ngth: 3\r\n", "\r\na", "bc"},
         false,
         11,
         true,
         200},
        {"short body", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabc"}, false, 11, false, 200},
        {"no length, close delimited",
         {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nabc"},
         false,
         11,
         false,
         200},
        {"no length at all", {"HTTP/1.1 200 OK\r\n\r\nabc"}, false, 11, false, 200},
        {"chunked",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
         false,
         11,
         true,
         200},
        {"interim then final",
         {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
         false,
         11,
         true,
         404},
        {"head response", {"HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n"}, true, 11, true, 200},
        {"not modified",
         {"HTTP/1.1 304 Not Modified\r\nETag: \"x\"\r\n\r\n"},
         false,
         11,
         true,
         304},
        {"http/1.0 without keep-alive",
         {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
         false,
         10,
         false,
         200},
        {"http/1.0 with keep-alive",
         {"HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n\r\n"},
         false,
         10,
         true,
         200},
        {"bare LF head", {"HTTP/1.1 200 OK\nContent-Length: 2\n\nab"}, false, 11, true, 200},
        {"conflicting lengths",
         {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nab"},
         false,
         11,
         false,
         200},
        {"no status line", {"garbage\r\n\r\n"}, false, 11, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WireTap tap;
        tap.Reset(c.head);
        size_t total = 0;
        for (const std::string& block : c.blocks) {
            tap.Observe(block.data(), block.size());
            total += block.size();
        }
        EXPECT_EQ(tap.AllowsReuse(c.version), c.reusable);
        EXPECT_EQ(tap.Status(), c.status);
        // Every byte counts here, heads, interim replies and unparsable text included, and not
        // just the body.
        EXPECT_EQ(tap.BytesWritten(), total);
    }
}

}  // namespace
}  // namespace w3svc
