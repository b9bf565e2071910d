// The response cache on the request path: what is answered from it, what never is, and that a
// hit is the response a fresh compression gives, in its headers, its body and its counts.
#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "cache/cacheuse.h"
#include "cache/recompress.h"
#include "datafile.h"
#include "filter_fixture.h"
#include "settings/applyconfig.h"

namespace {

using namespace filter_test;

ResponseCacheStats CacheStats() {
    ResponseCacheStats stats;
    GetFilterCacheStats(&stats);
    return stats;
}

HostResponse Versioned(const std::string& body, const std::string& etag,
                       Framing framing = Framing::Length) {
    HostResponse response = Page(body, framing);
    response.headers.push_back({"ETag", etag});
    return response;
}

// Applies a configuration text as the configuration service does after a change.
void Reload(const std::string& text) {
    DataFile* file = nullptr;
    DataFileCreate(&file);
    DataFileSetMultiple(file, 1);
    DataFileSetOrder(file, 2);
    char* buffer = nullptr;
    DataFileAllocBuffer(file, &buffer, static_cast<int32_t>(text.size()) + 1);
    text.copy(buffer, text.size());
    DataFileParse(file, buffer, static_cast<int>(text.size()));
    EXPECT_EQ(ApplyFilterConfig(file, 0), 1);
    DataFileDestroy(&file);
}

using CacheTest = FilterTest;

// A second request of an unchanged page gets the stored body with the header block a fresh
// compression sends, and counts like one: for each coding and each kind of strong validator.
TEST_F(CacheTest, AHitIsTheResponseAFreshCompressionGives) {
    const std::string page = HtmlPage(20000);
    struct Case {
        const char* name;
        const char* coding;
        Framing framing;
        std::vector<Header> validators;
    };
    const Case cases[] = {
        {"gzip, ETag", "gzip", Framing::Length, {{"ETag", "\"v1\""}}},
        {"deflate, ETag", "deflate", Framing::Length, {{"ETag", "\"v1\""}}},
        {"Last-Modified with a length",
         "gzip",
         Framing::Length,
         {{"Last-Modified", "Tue, 15 Dec 2026 10:00:00 GMT"}}},
        {"chunked, ETag", "gzip", Framing::Chunked, {{"ETag", "\"v1\""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reload("AllowMIME: text/*\n");
        HostResponse response = Page(page, c.framing);
        for (const Header& h : c.validators) response.headers.push_back(h);
        const int32_t index = std::string(c.coding) == "gzip" ? ENCODER_GZIP : ENCODER_DEFLATE;
        const EncoderRecord& encoder = EncoderTable[index];
        TestHost host;
        const Exchange fresh = host.Run(Request(c.coding, "/a.html"), response);
        const int64_t filesBefore = encoder.Files.load();
        const int64_t outBefore = encoder.OutBytes.load();
        const int64_t inBefore = encoder.InBytes.load();
        const int64_t hitsBefore = CacheStats().hits;
        const Exchange hit = host.Run(Request(c.coding, "/a.html"), response);

        EXPECT_EQ(CacheStats().hits, hitsBefore + 1);
        EXPECT_EQ(hit.headerBlock, fresh.headerBlock);
        EXPECT_EQ(hit.Get("Content-Encoding"), c.coding);
        EXPECT_TRUE(hit.complete);
        EXPECT_TRUE(SameBytes(hit.body, fresh.body));
        EXPECT_TRUE(SameBytes(Decoded(hit), page));
        EXPECT_EQ(encoder.Files.load(), filesBefore + 1);
        EXPECT_EQ(encoder.InBytes.load(), inBefore + static_cast<int64_t>(page.size()));
        EXPECT_EQ(encoder.OutBytes.load(), outBefore + static_cast<int64_t>(hit.body.size()));
    }
    ExpectCountersBalanced();
}

// A changed file has a new validator: it is compressed afresh, never answered with the old body,
// and the old version stays answerable under its own validator.
TEST_F(CacheTest, AChangedFileIsNeverAnsweredFromTheCache) {
    const std::string first = HtmlPage(9000);
    const std::string second = "<p>changed</p>" + HtmlPage(9500);
    TestHost host;
    EXPECT_TRUE(SameBytes(Decoded(host.Run(Request(), Versioned(first, "\"v1\""))), first));
    EXPECT_TRUE(SameBytes(Decoded(host.Run(Request(), Versioned(second, "\"v2\""))), second));
    EXPECT_EQ(CacheStats().hits, 0);
    EXPECT_TRUE(SameBytes(Decoded(host.Run(Request(), Versioned(first, "\"v1\""))), first));
    EXPECT_TRUE(SameBytes(Decoded(host.Run(Request(), Versioned(second, "\"v2\""))), second));
    EXPECT_EQ(CacheStats().hits, 2);
}

// Per-user pages under one validator (one ETag, or one Last-Modified and length): every client
// gets exactly the body its application produced, from four threads at once, in every framing;
// a body that came before is answered from the cache.
TEST_F(CacheTest, EveryClientGetsItsOwnBodyUnderOneValidator) {
    struct Case {
        const char* name;
        std::vector<Header> validators;
        Framing framing;
        bool sameLength;
    };
    const Case cases[] = {
        {"one ETag, equal lengths", {{"ETag", "\"same\""}}, Framing::Length, true},
        {"one ETag, chunked, other lengths", {{"ETag", "\"same\""}}, Framing::Chunked, false},
        {"one Last-Modified, equal lengths",
         {{"Last-Modified", "Tue, 15 Dec 2026 10:00:00 GMT"}},
         Framing::Length,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reload("AllowMIME: text/*\n");
        constexpr int kUsers = 4;
        std::vector<std::string> bodies;
        for (int user = 0; user < kUsers; user++) {
            std::string page = "<p>account of user " + std::to_string(user) + "</p>" +
                               HtmlPage(c.sameLength ? 30000 : 30000 + 777 * user);
            bodies.push_back(page);
        }
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int user = 0; user < kUsers; user++) {
            threads.emplace_back([&, user] {
                TestHost host;
                HostResponse response = Page(bodies[user], c.framing);
                for (const Header& h : c.validators) response.headers.push_back(h);
                for (int i = 0; i < 20; i++) {
                    Exchange exchange = host.Run(Request(), response);
                    bool whole = false;
                    const std::string plain = testhost::Inflate(exchange.body, 16 + 15, &whole);
                    if (!exchange.complete || !whole || plain != bodies[user]) wrong++;
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(wrong.load(), 0);
        EXPECT_EQ(CacheStats().entries, kUsers);
        EXPECT_GE(CacheStats().hits, kUsers * 19 - kUsers * 3);  // first sightings may race
    }
    ExpectCountersBalanced();
}

// A body that comes again hits whatever names it: another URL, another host, no validator at all
// (a dynamic answer that repeats); while a page that changes at every call is never answered
// with an earlier one.
TEST_F(CacheTest, ARepeatedBodyHitsWhereverItComesFrom) {
    const std::string page = HtmlPage(15000);
    TestHost host;
    Decoded(host.Run(Request("gzip", "/a.cgi"), Page(page)));
    HostRequest elsewhere = Request("gzip", "/b.cgi?x=1");
    elsewhere.serverName = "other.example.com";
    EXPECT_TRUE(SameBytes(Decoded(host.Run(elsewhere, Page(page))), page));
    EXPECT_EQ(CacheStats().hits, 1);
    for (int call = 1; call <= 3; call++) {
        const std::string counted = "<p>call number " + std::to_string(call) + "</p>" + page;
        EXPECT_TRUE(SameBytes(Decoded(host.Run(Request(), Page(counted))), counted));
    }
    EXPECT_EQ(CacheStats().hits, 1);
}

// A response whose delivery failed (the application died after its last block and the host broke
// the connection) is never stored: the next client of the same body gets a fresh compression.
TEST_F(CacheTest, AResponseThatFailedOnTheWayIsNeverStored) {
    const std::string page = HtmlPage(20000);
    for (Framing framing : {Framing::Length, Framing::Chunked}) {
        SCOPED_TRACE(framing == Framing::Length ? "sized" : "chunked");
        Reload("AllowMIME: text/*\n");
        const ResponseCacheStats before = CacheStats();
        TestHost host;
        HostResponse failed = Page(page, framing);
        failed.failsAtEnd = true;
        const Exchange broken = host.Run(Request(), failed);
        EXPECT_TRUE(broken.closed);
        EXPECT_FALSE(broken.complete);
        EXPECT_EQ(CacheStats().stores, before.stores);
        EXPECT_TRUE(SameBytes(Decoded(host.Run(Request(), Page(page, framing))), page));
        EXPECT_EQ(CacheStats().hits, before.hits);
    }
    ExpectCountersBalanced();
}

// The resident memory of the process, in bytes.
int64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// Distinct bodies from four threads, four times the limit of them: what the cache holds is what it
// counts, so the process grows by no more than the limit and a quarter, however the entries were
// spread over the threads' allocators and evicted from other threads.
TEST_F(CacheTest, MemoryStaysWithinTheLimitUnderManyDistinctBodies) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory on purpose";
#endif
    constexpr int64_t kLimit = 16 << 20;
    Reload("AllowMIME: text/*\nCacheSize: " + std::to_string(kLimit) + "\n");
    // Bodies that barely compress, of sizes from 1 KB to 100 KB, each one unique.
    auto body = [](int thread, int i) {
        const size_t size =
            i < 0 ? 101024 : 1024 + static_cast<size_t>((i * 7919 + thread * 104729) % 100000);
        std::string text = "<p>" + std::to_string(thread) + ":" + std::to_string(i) + "</p>";
        uint32_t state = static_cast<uint32_t>(thread * 1000003 + i * 7 + 1);
        while (text.size() < size) {
            state = state * 1664525 + 1013904223;
            text += static_cast<char>('!' + (state >> 24) % 90);
        }
        return text;
    };
    // Each thread first warms up (its host's pool, its allocator and coding state at their
    // largest), then the baseline is taken, then about 4 x 16 MB of coded bodies go through.
    constexpr int kThreads = 4;
    std::barrier warm(kThreads + 1), measured(kThreads + 1);
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; t++) {
        workers.emplace_back([&, t] {
            TestHost host;
            for (int i = 0; i < 20; i++) host.Run(Request("gzip"), Page(body(t, -1 - i)));
            warm.arrive_and_wait();
            measured.arrive_and_wait();
            for (int i = 0; i < 1300; i++) host.Run(Request("gzip"), Page(body(t, i)));
        });
    }
    warm.arrive_and_wait();
    const int64_t baseline = ResidentBytes();
    measured.arrive_and_wait();
    for (std::thread& worker : workers) worker.join();
    const ResponseCacheStats stats = CacheStats();
    EXPECT_GT(stats.evictions, 0);
    EXPECT_LE(stats.bytes, kLimit);
    const int64_t growth = ResidentBytes() - baseline;
    RecordProperty("GrowthKB", static_cast<int>(growth / 1024));
    EXPECT_LE(growth, kLimit * 5 / 4) << "grew by " << growth / 1024 << " KB";
    ExpectCountersBalanced();
}

// What must not be shared is compressed every time.
TEST_F(CacheTest, ResponsesThatMustNotBeSharedAreNeverStored) {
    const std::string page = HtmlPage(8000);
    const std::string marked = "<!-- DYNAMICSTATS:TotalHits -->" + page;
    struct Case {
        const char* name;
        std::vector<Header> headers;
        const std::string* body;
        const char* config;
    };
    const Case cases[] = {
        {"Set-Cookie", {{"ETag", "\"v\""}, {"Set-Cookie", "id=1"}}, &page, ""},
        {"no-store", {{"ETag", "\"v\""}, {"Cache-Control", "max-age=60, no-store"}}, &page, ""},
        {"private", {{"ETag", "\"v\""}, {"Cache-Control", "private"}}, &page, ""},
        {"varies on a cookie", {{"ETag", "\"v\""}, {"Vary", "Cookie"}}, &page, ""},
        {"statistics markers", {{"ETag", "\"v\""}}, &marked, "DynamicStatistics: 1\n"},
        {"a page's own level",
         {{"ETag", "\"v\""}, {"Compress-Level", "2"}},
         &page,
         "HeaderControl: 1\n"},
        {"cache off", {{"ETag", "\"v\""}}, &page, "CacheSize: 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reload(std::string("AllowMIME: text/*\n") + c.config);
        HostResponse response = Page(*c.body);
        for (const Header& h : c.headers) response.headers.push_back(h);
        TestHost host;
        for (int i = 0; i < 2; i++) {
            Exchange exchange = host.Run(Request("gzip"), response);
            EXPECT_EQ(exchange.Get("Content-Encoding"), "gzip");
            EXPECT_EQ(Decoded(exchange).size(), c.body->size());
        }
        EXPECT_EQ(CacheStats().stores, 0);
        EXPECT_EQ(CacheStats().hits, 0);
    }
}

// Every application of a configuration empties the cache and takes its size from CacheSize.
TEST_F(CacheTest, AReloadEmptiesTheCache) {
    const std::string page = HtmlPage(12000);
    Reload("AllowMIME: text/*\nCacheSize: 1000000\n");
    TestHost host;
    host.Run(Request(), Versioned(page, "\"v\""));
    EXPECT_EQ(CacheStats().entries, 1);
    EXPECT_EQ(CacheStats().limit, 1000000);

    Reload("AllowMIME: text/*\n");
    EXPECT_EQ(CacheStats().entries, 0);
    EXPECT_EQ(CacheStats().limit, 67108864);
    EXPECT_TRUE(SameBytes(Decoded(host.Run(Request(), Versioned(page, "\"v\""))), page));
    EXPECT_EQ(CacheStats().hits, 0);
    EXPECT_TRUE(SameBytes(Decoded(host.Run(Request(), Versioned(page, "\"v\""))), page));
    EXPECT_EQ(CacheStats().hits, 1);
}

// The hit that makes an entry hot queues its body; the worker's best coding replaces it, and
// every hit, before, during and after, is a whole coding of the page. Filter shutdown stops the
// worker even with bodies still queued.
TEST_F(CacheTest, AHotEntryIsReplacedByItsBestCoding) {
    // A table of varied rows: the best levels find more in it than the first coding does.
    std::string page;
    for (uint32_t i = 0; page.size() < 60000; i++) {
        page += "<tr><td>" + std::to_string(i * 7919 % 10007) + "</td><td>item " +
                std::to_string(i * 104729 % 997) + " of the catalogue</td></tr>\n";
    }
    // Built with zlib alone, gzip and deflate have only level 9 above the default 8, which may
    // find nothing more: those must not grow, the others must shrink.
    const bool deflateBetter = BestCodingLevel(ENCODER_GZIP) > 9;
    int64_t shrunk = 0;
    for (const char* coding : {"gzip", "deflate", "br", "zstd"}) {
        SCOPED_TRACE(coding);
        const bool mustShrink = deflateBetter || coding[0] == 'b' || coding[0] == 'z';
        TestHost host;
        const auto fetch = [&] {
            Exchange exchange = host.Run(Request(coding), Page(page));
            EXPECT_EQ(exchange.Get("Content-Encoding"), coding);
            EXPECT_TRUE(SameBytes(Decoded(exchange), page));
            return exchange.body.size();
        };
        const size_t first = fetch();
        for (int i = 0; i < CACHE_HOT_HITS; i++) EXPECT_EQ(fetch(), first);
        ASSERT_EQ(RecompressorIdle(60000), 1);
        const size_t best = fetch();
        EXPECT_LE(best, first);
        if (mustShrink) {
            EXPECT_LT(best, first);
        }
        shrunk += best < first;
        EXPECT_EQ(fetch(), best);
    }
    const ResponseCacheStats stats = CacheStats();
    EXPECT_EQ(stats.replaced, shrunk);
    EXPECT_GT(stats.saved, 0);
    EXPECT_EQ(stats.reserved, 0);

    // Concurrent hits on a page that turns hot: every one whole.
    const std::string other = HtmlPage(90000);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&] {
            TestHost host;
            for (int i = 0; i < 6; i++) {
                Exchange exchange = host.Run(Request("br"), Page(other));
                if (!SameBytes(Decoded(exchange), other)) wrong++;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
