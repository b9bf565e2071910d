// The compressed-response cache: which responses may be stored, that a hit
// needs every part of the key (another body's digest never hits), the byte
// limit and least-recently-used eviction, that a held body outlives eviction,
// reset and the cache itself, and that under many threads every hit is
// exactly one whole stored body.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "cache/respcache.h"
#include "code/encoder.h"

namespace {

CacheCandidate Storable() {
    return CacheCandidate{"GET", 200, 0, "", "", 5000, 256, 5242880};
}

TEST(ResponseMayBeCached, RefusesWhatMustNotBeShared) {
    struct Case {
        const char* name;
        void (*change)(CacheCandidate*);
        int32_t refusal;
    };
    const Case cases[] = {
        {"Plain", [](CacheCandidate*) {}, CACHE_STORABLE},
        {"LengthNotKnownYet", [](CacheCandidate* c) { c->bodyLength = -1; }, CACHE_STORABLE},
        {"VaryOnEncoding", [](CacheCandidate* c) { c->vary = "accept-encoding"; }, CACHE_STORABLE},
        {"PublicMaxAge", [](CacheCandidate* c) { c->cacheControl = "public, max-age=60"; },
         CACHE_STORABLE},
        {"NoCacheOnly", [](CacheCandidate* c) { c->cacheControl = "no-cache"; }, CACHE_STORABLE},
        {"Head", [](CacheCandidate* c) { c->method = "HEAD"; }, CACHE_NOT_GET},
        {"Post", [](CacheCandidate* c) { c->method = "POST"; }, CACHE_NOT_GET},
        {"Status206", [](CacheCandidate* c) { c->status = 206; }, CACHE_NOT_OK},
        {"Status404", [](CacheCandidate* c) { c->status = 404; }, CACHE_NOT_OK},
        {"SetCookie", [](CacheCandidate* c) { c->setsCookie = 1; }, CACHE_SET_COOKIE},
        {"NoStore", [](CacheCandidate* c) { c->cacheControl = "max-age=0, No-Store"; },
         CACHE_NO_STORE},
        {"Private", [](CacheCandidate* c) { c->cacheControl = "private"; }, CACHE_PRIVATE},
        {"PrivateNamingAField",
         [](CacheCandidate* c) { c->cacheControl = "max-age=9, private=\"Set-Cookie\""; },
         CACHE_PRIVATE},
        {"NoStoreOnlyInsideAQuotedValue",
         [](CacheCandidate* c) { c->cacheControl = "community=\"no-store\""; }, CACHE_STORABLE},
        {"VaryOnCookie", [](CacheCandidate* c) { c->vary = "Accept-Encoding, Cookie"; },
         CACHE_VARY},
        {"VaryStar", [](CacheCandidate* c) { c->vary = "*"; }, CACHE_VARY},
        {"BelowMinFileSize", [](CacheCandidate* c) { c->bodyLength = 255; }, CACHE_SIZE_LIMITS},
        {"AboveMaxFileSize", [](CacheCandidate* c) { c->bodyLength = 5242881; }, CACHE_SIZE_LIMITS},
        {"NoUpperBound",
         [](CacheCandidate* c) {
             c->maxFileSize = 0;
             c->bodyLength = 50000000;
         },
         CACHE_STORABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CacheCandidate candidate = Storable();
        c.change(&candidate);
        int32_t refusal = -1;
        EXPECT_EQ(ResponseMayBeCached(&candidate, &refusal), c.refusal == CACHE_STORABLE);
        EXPECT_EQ(refusal, c.refusal) << CacheRefusalName(refusal);
    }
}

// A cache and a key that the tests vary.
class ResponseCacheTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ResponseCacheCreate(&cache_, 1 << 20), 1); }
    void TearDown() override { ResponseCacheDestroy(&cache_); }

    // The key of the body `plain` (as the request path makes it from the body in hand).
    static ResponseCacheKey Key(const std::string& plain = "<html>index</html>") {
        ResponseCacheKey key{{}, ENCODER_GZIP, 0, "text/html"};
        EXPECT_EQ(DigestBody(reinterpret_cast<const uint8_t*>(plain.data()),
                             static_cast<uint32_t>(plain.size()), &key.body),
                  1);
        return key;
    }
    int Store(const ResponseCacheKey& key, const std::string& body) {
        return ResponseCacheStore(cache_, &key, reinterpret_cast<const uint8_t*>(body.data()),
                                  static_cast<uint32_t>(body.size()),
                                  static_cast<uint32_t>(body.size() * 4));
    }
    // The stored body ("<miss>" when none), released again.
    std::string Lookup(const ResponseCacheKey& key) {
        const CachedBody* body = nullptr;
        if (!ResponseCacheLookup(cache_, &key, &body, nullptr)) return "<miss>";
        std::string bytes(reinterpret_cast<const char*>(body->data), body->length);
        ResponseCacheRelease(&body);
        EXPECT_EQ(body, nullptr);
        return bytes;
    }
    ResponseCacheStats Stats() {
        ResponseCacheStats stats;
        ResponseCacheGetStats(cache_, &stats);
        return stats;
    }

    ResponseCache* cache_ = nullptr;
};

TEST_F(ResponseCacheTest, AHitNeedsEveryPartOfTheKey) {
    const ResponseCacheKey stored = Key();
    ASSERT_EQ(Store(stored, "coded-v1"), 1);
    const CachedBody* body = nullptr;
    ASSERT_EQ(ResponseCacheLookup(cache_, &stored, &body, nullptr), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(body->data), body->length), "coded-v1");
    EXPECT_EQ(body->originalLength, 32u);
    ResponseCacheRelease(&body);

    struct Case {
        const char* name;
        void (*change)(ResponseCacheKey*);
    };
    const Case changes[] = {
        {"OtherBody", [](ResponseCacheKey* k) { *k = Key("<html>index</html> "); }},
        {"EmptyBody", [](ResponseCacheKey* k) { *k = Key(""); }},
        {"OtherCoding", [](ResponseCacheKey* k) { k->coding = ENCODER_DEFLATE; }},
        {"OtherGeneration", [](ResponseCacheKey* k) { k->generation = 1; }},
        {"OtherContentType", [](ResponseCacheKey* k) { k->contentType = "text/plain"; }},
        {"LongerContentType", [](ResponseCacheKey* k) { k->contentType = "text/html; x"; }},
        {"NoContentType", [](ResponseCacheKey* k) { k->contentType = ""; }},
    };
    for (const Case& c : changes) {
        SCOPED_TRACE(c.name);
        ResponseCacheKey key = Key();
        c.change(&key);
        EXPECT_EQ(Lookup(key), "<miss>");
    }
    EXPECT_EQ(Stats().hits, 1);
    EXPECT_EQ(Stats().misses, static_cast<int64_t>(std::size(changes)));
}

// What an entry counts is what it takes: its whole allocation and its index node, never less than
// its key and body, whether it comes from malloc or has pages of its own.
TEST_F(ResponseCacheTest, AnEntryCountsItsWholeAllocation) {
    ResponseCacheReset(cache_, 0, 64 << 20);
    for (size_t length : {0, 1, 700, 5000, 70000, 1000000}) {
        SCOPED_TRACE(length);
        const int64_t before = Stats().bytes;
        ASSERT_EQ(Store(Key(std::to_string(length)), std::string(length, 'c')), 1);
        const int64_t cost = Stats().bytes - before;
        EXPECT_GE(cost, static_cast<int64_t>(length + sizeof(BodyDigest) + 9 + 100));
        EXPECT_LE(cost, static_cast<int64_t>(length + 4096 + 512));
    }
}

TEST_F(ResponseCacheTest, TheFirstBodyStoredUnderAKeyStays) {
    ASSERT_EQ(Store(Key(), "first"), 1);
    EXPECT_EQ(Store(Key(), "a second coding of the same body"), 0);
    EXPECT_EQ(Lookup(Key()), "first");
}

TEST_F(ResponseCacheTest, EvictsTheLeastRecentlyUsedWithinTheLimit) {
    const std::string body(1000, 'b');
    ASSERT_EQ(Store(Key("/0"), body), 1);
    const int64_t cost = Stats().bytes;
    ASSERT_GT(cost, 1000);
    // Room for exactly four entries of this size (each may take a quarter).
    ResponseCacheReset(cache_, 0, static_cast<uint64_t>(4 * cost));
    const char* urls[] = {"/0", "/1", "/2", "/3", "/4", "/5"};
    for (int i = 0; i < 4; i++) ASSERT_EQ(Store(Key(urls[i]), body), 1);
    EXPECT_EQ(Stats().bytes, 4 * cost);
    EXPECT_EQ(Lookup(Key("/0")), body);  // "/1" is now the least recently used
    ASSERT_EQ(Store(Key("/4"), body), 1);
    EXPECT_EQ(Lookup(Key("/1")), "<miss>");
    ASSERT_EQ(Store(Key("/5"), body), 1);
    EXPECT_EQ(Lookup(Key("/2")), "<miss>");
    for (const char* url : {"/0", "/3", "/4", "/5"}) EXPECT_EQ(Lookup(Key(url)), body) << url;
    const ResponseCacheStats stats = Stats();
    EXPECT_EQ(stats.entries, 4);
    EXPECT_EQ(stats.evictions, 2);
    EXPECT_LE(stats.bytes, stats.limit);
}

TEST_F(ResponseCacheTest, LimitRefusesOversizedEntriesAndZeroTurnsTheCacheOff) {
    ResponseCacheReset(cache_, 0, 40000);
    EXPECT_EQ(Store(Key("/big"), std::string(10000, 'x')), 0);  // over a quarter
    EXPECT_EQ(Store(Key("/small"), std::string(9000, 'x')), 1);
    ResponseCacheReset(cache_, 0, 0);
    EXPECT_EQ(Store(Key("/small"), "x"), 0);
    EXPECT_EQ(Lookup(Key("/small")), "<miss>");
    EXPECT_EQ(Stats().entries, 0);
}

TEST_F(ResponseCacheTest, ResetEmptiesAndRefusesBodiesOfTheOldSettings) {
    ASSERT_EQ(Store(Key("/a"), "a"), 1);
    ResponseCacheReset(cache_, 7, 1 << 20);
    EXPECT_EQ(Stats().entries, 0);
    EXPECT_EQ(Stats().bytes, 0);
    EXPECT_EQ(Lookup(Key("/a")), "<miss>");
    // A response compressed under the old settings ends after the reload.
    EXPECT_EQ(Store(Key("/a"), "old settings"), 0);
    ResponseCacheKey current = Key("/a");
    current.generation = 7;
    EXPECT_EQ(Store(current, "new settings"), 1);
    EXPECT_EQ(Lookup(current), "new settings");
}

TEST_F(ResponseCacheTest, AHeldBodyOutlivesEvictionResetAndTheCache) {
    const std::string body(5000, 'h');
    const ResponseCacheKey key = Key("/held");
    ASSERT_EQ(Store(key, body), 1);
    const CachedBody* held = nullptr;
    ASSERT_EQ(ResponseCacheLookup(cache_, &key, &held, nullptr), 1);
    ResponseCacheReset(cache_, 0, 100000);
    for (int i = 0; i < 50; i++) {
        Store(Key(("/filler" + std::to_string(i)).c_str()), std::string(5000, 'f'));
    }
    ResponseCacheDestroy(&cache_);
    EXPECT_EQ(cache_, nullptr);
    // The sanitizer build reports any read of freed memory here.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(held->data), held->length), body);
    ResponseCacheRelease(&held);
}

// A lying application sends different bodies under one validator while other
// requests look the key up, and reloads empty the cache meanwhile: every hit
// is one of the bodies, whole.
TEST_F(ResponseCacheTest, ConcurrentStoresOfDifferentBodiesNeverMixThem) {
    constexpr int kWriters = 4;
    std::vector<std::string> bodies;
    for (int w = 0; w < kWriters; w++) {
        bodies.push_back(std::string(3000 + 1000 * w, static_cast<char>('A' + w)));
    }
    std::atomic<bool> stop{false};
    std::atomic<int> hits{0}, damaged{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; w++) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < 300; i++) Store(Key(), bodies[w]);
        });
    }
    for (int r = 0; r < 3; r++) {
        threads.emplace_back([&] {
            const ResponseCacheKey key = Key();
            while (!stop.load()) {
                const CachedBody* body = nullptr;
                if (!ResponseCacheLookup(cache_, &key, &body, nullptr)) continue;
                hits++;
                const std::string got(reinterpret_cast<const char*>(body->data), body->length);
                bool whole = false;
                for (const std::string& b : bodies) whole = whole || got == b;
                if (!whole) damaged++;
                ResponseCacheRelease(&body);
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 50; i++) {
            ResponseCacheReset(cache_, 0, 1 << 20);
            std::this_thread::yield();
        }
    });
    for (int w = 0; w < kWriters; w++) threads[w].join();
    threads.back().join();
    Store(Key(), bodies[0]);  // at least one hit for the readers still running
    while (hits.load() == 0) std::this_thread::yield();
    stop = true;
    for (std::thread& thread : threads) {
        if (thread.joinable()) thread.join();
    }
    EXPECT_EQ(damaged.load(), 0);
    EXPECT_GT(hits.load(), 0);
}

// Many keys in a small cache: stores, hits, evictions and releases from
// several threads keep the byte count within the limit and every hit intact.
TEST_F(ResponseCacheTest, ManyThreadsWithEvictionKeepEveryBodyIntact) {
    ResponseCacheReset(cache_, 0, 64 * 1024);
    std::atomic<int> damaged{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3000; i++) {
                const int page = (i * 7 + t) % 40;
                const std::string url = "/page" + std::to_string(page);
                const std::string body(1000 + page * 100, static_cast<char>('a' + page % 26));
                const ResponseCacheKey key = Key(url.c_str());
                const CachedBody* hit = nullptr;
                if (ResponseCacheLookup(cache_, &key, &hit, nullptr)) {
                    if (std::string(reinterpret_cast<const char*>(hit->data), hit->length) !=
                        body) {
                        damaged++;
                    }
                    ResponseCacheRelease(&hit);
                } else {
                    Store(key, body);
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    const ResponseCacheStats stats = Stats();
    EXPECT_EQ(damaged.load(), 0);
    EXPECT_LE(stats.bytes, stats.limit);
    EXPECT_GT(stats.evictions, 0);
    EXPECT_GT(stats.hits, 0);
}

// An entry is reported hot once, on its CACHE_HOT_HITS-th hit; a shorter coding of the same bytes
// replaces it (a longer one, or one for a key no longer stored, changes nothing), a body held from
// before stays whole, and the replaced entry is never reported hot again.
TEST_F(ResponseCacheTest, HotEntryIsReportedOnceAndReplacedOnlyByAShorterCoding) {
    const ResponseCacheKey key = Key();
    ASSERT_EQ(Store(key, "first-coding-of-the-page"), 1);
    std::vector<int32_t> reports;
    const CachedBody* held = nullptr;
    for (int i = 0; i < CACHE_HOT_HITS + 2; i++) {
        const CachedBody* body = nullptr;
        int32_t hot = -1;
        ASSERT_EQ(ResponseCacheLookup(cache_, &key, &body, &hot), 1);
        reports.push_back(hot);
        if (held == nullptr) {
            held = body;
        } else {
            ResponseCacheRelease(&body);
        }
    }
    std::vector<int32_t> expected(CACHE_HOT_HITS + 2, 0);
    expected[CACHE_HOT_HITS - 1] = 1;
    EXPECT_EQ(reports, expected);

    uint32_t saved = 99;
    const auto replace = [&](const ResponseCacheKey& k, const std::string& body) {
        return ResponseCacheReplace(cache_, &k, reinterpret_cast<const uint8_t*>(body.data()),
                                    static_cast<uint32_t>(body.size()), &saved);
    };
    EXPECT_EQ(replace(key, "a-longer-coding-of-the-same-page"), 0);
    EXPECT_EQ(saved, 0u);
    EXPECT_EQ(replace(Key("another body"), "short"), 0);
    EXPECT_EQ(replace(key, "best-coding"), 1);
    EXPECT_EQ(saved, 13u);
    EXPECT_EQ(Lookup(key), "best-coding");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(held->data), held->length),
              "first-coding-of-the-page");
    ResponseCacheRelease(&held);

    const CachedBody* body = nullptr;
    int32_t hot = -1;
    for (int i = 0; i < CACHE_HOT_HITS + 1; i++) {
        ASSERT_EQ(ResponseCacheLookup(cache_, &key, &body, &hot), 1);
        EXPECT_EQ(hot, 0);
        EXPECT_EQ(body->recoded, 1);
        EXPECT_EQ(body->originalLength, 24u * 4);
        ResponseCacheRelease(&body);
    }
    const ResponseCacheStats stats = Stats();
    EXPECT_EQ(stats.entries, 1);
    EXPECT_EQ(stats.replaced, 1);
    EXPECT_EQ(stats.saved, 13 * (CACHE_HOT_HITS + 2));
}

// Work on the side counts against the limit: a reservation evicts the least recently used
// entries, one above a quarter of the limit is refused, and what is reserved keeps stores out
// until it is given back.
TEST_F(ResponseCacheTest, ReservedBytesCountAgainstTheLimit) {
    const uint64_t limit = 1 << 20;
    const std::string body(200000, 'x');
    ASSERT_EQ(Store(Key("a"), body), 1);
    ASSERT_EQ(Store(Key("b"), body), 1);
    ASSERT_EQ(Store(Key("c"), body), 1);
    ASSERT_EQ(Store(Key("d"), body), 1);
    EXPECT_EQ(ResponseCacheReserve(cache_, limit / 4 + 1), 0);
    ASSERT_EQ(ResponseCacheReserve(cache_, limit / 4), 1);
    EXPECT_EQ(Lookup(Key("a")), "<miss>");  // the oldest made room
    EXPECT_EQ(Lookup(Key("d")), body);
    ASSERT_EQ(ResponseCacheReserve(cache_, limit / 4), 1);
    ASSERT_EQ(ResponseCacheReserve(cache_, limit / 4), 1);
    ASSERT_EQ(ResponseCacheReserve(cache_, limit / 4), 1);
    EXPECT_EQ(Stats().entries, 0);
    EXPECT_EQ(ResponseCacheReserve(cache_, 1), 0);
    EXPECT_EQ(Store(Key("e"), "small"), 0);
    ResponseCacheUnreserve(cache_, limit / 4);
    EXPECT_EQ(Store(Key("e"), "small"), 1);
    EXPECT_EQ(Stats().reserved, static_cast<int64_t>(3 * (limit / 4)));
    // A reset keeps the reservations of work still running.
    ResponseCacheReset(cache_, 1, limit);
    EXPECT_EQ(Stats().reserved, static_cast<int64_t>(3 * (limit / 4)));
    for (int i = 0; i < 3; i++) ResponseCacheUnreserve(cache_, limit / 4);
    EXPECT_EQ(Stats().reserved, 0);
}

}  // namespace
