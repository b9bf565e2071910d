// The bytes on the wire of a fixed corpus, pinned by their SHA-256: a change to how the codings
// are driven (engines, framing, flushing, buffer sizes) must not change what clients receive.
// The digests were taken from the filter before its codings were put behind one interface.
#include <cstdio>
#include <string>

#include "cache/bodydigest.h"
#include "code/wholebody.h"
#include "codec_test_support.h"
#include "filter_fixture.h"

namespace {

using namespace filter_test;

struct WireCase {
    const char* coding;
    Framing framing;
    const char* content;  // "html" or "random"
    size_t size;
    size_t blockSize;
    int32_t level;
    int32_t windowBits;
    int32_t memLevel;
    bool wholeBodyEngine;  // the whole-body engine codes it when built (its bytes differ from
                           // zlib's)
    const char* digest;    // SHA-256 of the wire, hex
};

std::string Hex(const BodyDigest& digest) {
    std::string hex;
    char two[3];
    for (uint8_t byte : digest.bytes) {
        std::snprintf(two, sizeof(two), "%02x", byte);
        hex += two;
    }
    return hex;
}

TEST_F(FilterTest, WireBytesOfAFixedCorpusAreUnchanged) {
    const WireCase cases[] = {
        {"gzip", Framing::Length, "html", 150000, 65536, 6, 15, 8, true,
         "5467d294d1faaa1d6c0919256a11d25fb7967a00c07da6a3172dbaa179fb35f4"},
        {"deflate", Framing::Length, "html", 150000, 65536, 6, 15, 8, true,
         "d410d502bb48217c1864aa3e0013fe73a6832d93c00ebc12faf3c42f2ba1a223"},
        {"gzip", Framing::Chunked, "html", 300000, 65536, 9, 15, 9, true,
         "38897807e04d10c6252bb5a67e9727ffd55478f86fc0263bbf98bd8622cfc6d2"},
        {"gzip", Framing::Length, "html", 150000, 65536, 6, 14, 8, false,
         "19128f5ef8b9be5801f354539641e9aacc8ee3c423111bb4d91d3aa68280ad71"},
        {"deflate", Framing::Length, "random", 70000, 65536, 9, 15, 1, false,
         "6b8d8d0de06bcde6587a6d58c6a67320139f8d5a977815b5c311283acf0d260c"},
        {"gzip", Framing::Length, "html", 3000, 7, 1, 12, 8, false,
         "cba71beaf4624fdbe185d68c007506215d6b5f91ec23bb2b02e571db7c4c8278"},
        {"deflate", Framing::Chunked, "html", 250000, 80000, 6, 13, 8, false,
         "70a29966a8446b3c4714e9551ecdcc460f9fb634efd589984ba339de607fa359"},
        {"gzip", Framing::None, "html", 150000, 65536, 6, 15, 8, false,
         "fe21ca515720c48c03408ef6edc06cb6b92133fb51b263492d2d2a5841b9730b"},
        {"deflate", Framing::None, "html", 3000, 3, 6, 15, 8, false,
         "5c246a4a6dfe76ca68602970965c8fc27307c762af5876c12d578a4f5852ee0e"},
        {"gzip", Framing::None, "random", 100000, 40000, 1, 15, 8, false,
         "20b142824d4fd1013999fa54085ee51a14f726f934734110a9ca98cc21d5e0eb"},
        {"gzip", Framing::Chunked, "html", 40000, 5000, 6, 9, 1, false,
         "29967262ccb147c3167723919bb6e07afd9f37eb5c851cfca604d1e5161bcb6b"},
    };
    Settings.BannerMode.store(0);
    Settings.CacheSize.store(0);  // every row is coded, none answered from the cache
    for (const WireCase& c : cases) {
        const std::string label =
            std::string(c.coding) + "/" + std::to_string(static_cast<int>(c.framing)) + "/" +
            c.content + "/" + std::to_string(c.size) + "/" + std::to_string(c.level) + ":" +
            std::to_string(c.windowBits) + ":" + std::to_string(c.memLevel);
        if (c.wholeBodyEngine && !WholeBodyEngineBuilt()) continue;
        Settings.CompressorLevel.store(c.level);
        Settings.CompressorWindow.store(c.windowBits);
        Settings.CompressorMemory.store(c.memLevel);
        const std::string body = std::string(c.content) == "html"
                                     ? HtmlPage(c.size)
                                     : codec_test::RandomBytes(c.size, 23);
        TestHost host;
        const std::string& wire =
            host.RunToWire(Request(c.coding), Page(body, c.framing, c.blockSize));
        BodyDigest digest;
        ASSERT_TRUE(DigestBody(reinterpret_cast<const uint8_t*>(wire.data()),
                               static_cast<uint32_t>(wire.size()), &digest));
        EXPECT_EQ(Hex(digest), c.digest) << label;
    }
}

}  // namespace
