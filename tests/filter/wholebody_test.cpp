// The whole-body engine: which responses it takes, that everything it codes
// decodes with zlib (and gzip output with the gzip program) to the input at
// every level, that its output room is honoured, and that the compressors kept
// between calls are shared by threads, bounded, and freed on release.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "code/encoder.h"
#include "code/keptpool.h"
#include "code/wholebody.h"
#include "codec_test_support.h"

namespace {

using codec_test::GunzipWithTool;
using codec_test::HtmlPage;
using codec_test::Inflate;
using codec_test::InflateRaw;
using codec_test::RandomBytes;

// Wins for the engine: a held body at settings it honours.
DeflateEngineInputs Honoured() {
    return DeflateEngineInputs{1, 0, 6, 15, 8, 0, 0};
}

TEST(DeflateEngineChoice, WholeBodyOnlyForHeldBodiesAtSettingsItHonours) {
    struct Case {
        const char* name;
        void (*change)(DeflateEngineInputs*);
        int32_t engine;
    };
    const Case cases[] = {
        {"QueuedOrDechunkedAtDefaults", [](DeflateEngineInputs*) {}, DEFLATE_ENGINE_WHOLE_BODY},
        {"MemoryLevel9", [](DeflateEngineInputs* in) { in->memLevel = 9; },
         DEFLATE_ENGINE_WHOLE_BODY},
        {"Level1", [](DeflateEngineInputs* in) { in->level = 1; }, DEFLATE_ENGINE_WHOLE_BODY},
        {"Level9", [](DeflateEngineInputs* in) { in->level = 9; }, DEFLATE_ENGINE_WHOLE_BODY},
        {"BodyNotHeldWhole", [](DeflateEngineInputs* in) { in->wholeBody = 0; },
         DEFLATE_ENGINE_ZLIB},
        {"Streamed", [](DeflateEngineInputs* in) { in->streamed = 1; }, DEFLATE_ENGINE_ZLIB},
        {"Window14", [](DeflateEngineInputs* in) { in->windowBits = 14; }, DEFLATE_ENGINE_ZLIB},
        {"Window9", [](DeflateEngineInputs* in) { in->windowBits = 9; }, DEFLATE_ENGINE_ZLIB},
        {"MemoryLevel7", [](DeflateEngineInputs* in) { in->memLevel = 7; }, DEFLATE_ENGINE_ZLIB},
        {"StrategyFiltered", [](DeflateEngineInputs* in) { in->strategy = Z_FILTERED; },
         DEFLATE_ENGINE_ZLIB},
        {"StrategyHuffmanOnly", [](DeflateEngineInputs* in) { in->strategy = Z_HUFFMAN_ONLY; },
         DEFLATE_ENGINE_ZLIB},
        {"Level0", [](DeflateEngineInputs* in) { in->level = 0; }, DEFLATE_ENGINE_ZLIB},
        {"Level12", [](DeflateEngineInputs* in) { in->level = 12; }, DEFLATE_ENGINE_WHOLE_BODY},
        {"Level13", [](DeflateEngineInputs* in) { in->level = 13; }, DEFLATE_ENGINE_ZLIB},
        {"ZlibOnly", [](DeflateEngineInputs* in) { in->zlibOnly = 1; }, DEFLATE_ENGINE_ZLIB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeflateEngineInputs inputs = Honoured();
        c.change(&inputs);
        EXPECT_EQ(ChooseDeflateEngine(&inputs), c.engine);
    }
}

class WholeBodyTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!WholeBodyEngineBuilt()) GTEST_SKIP() << "built with TARVEX_ZLIB_ONLY";
    }
};

// Compresses input into a buffer of exactly the bound's size (so the sanitizer
// sees any write beyond it); fails the test when the engine refuses.
std::string Compress(int32_t coding, int32_t level, const std::string& input) {
    uint32_t bound = 0;
    EXPECT_EQ(WholeBodyOutputBound(coding, static_cast<uint32_t>(input.size()), &bound), 1);
    auto output = std::make_unique<uint8_t[]>(bound);
    uint32_t produced = 0;
    EXPECT_EQ(
        WholeBodyCompress(coding, level, reinterpret_cast<const uint8_t*>(input.data()),
                          static_cast<uint32_t>(input.size()), output.get(), bound, &produced),
        1);
    EXPECT_LE(produced, bound);
    return std::string(reinterpret_cast<const char*>(output.get()), produced);
}

uint32_t LittleEndian(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; i--) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

// The framing is the zlib engine's, byte for byte, and a standard reader
// (zlib's gzip mode checks CRC and length too) accepts the member.
void ExpectGzipOf(const std::string& coded, const std::string& input) {
    ASSERT_GE(coded.size(), GZIP_HEADER_SIZE + GZIP_TRAILER_SIZE);
    EXPECT_EQ(coded.substr(0, GZIP_HEADER_SIZE),
              std::string(reinterpret_cast<const char*>(GZIP_HEADER), GZIP_HEADER_SIZE));
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(input.data()), static_cast<uInt>(input.size())));
    EXPECT_EQ(LittleEndian(coded, coded.size() - 8), crc);
    EXPECT_EQ(LittleEndian(coded, coded.size() - 4), static_cast<uint32_t>(input.size()));
    EXPECT_EQ(Inflate(coded, 16 + 15), input);
}

TEST_F(WholeBodyTest, EveryLevelDecodesToTheInputInBothCodings) {
    struct Body {
        const char* name;
        std::string bytes;
    };
    const Body bodies[] = {
        {"Empty", ""},
        {"OneByte", "x"},
        {"Html100K", HtmlPage(100000)},
        {"Incompressible", RandomBytes(70000, 7)},
        {"Html1M", HtmlPage(1 << 20)},
    };
    for (const Body& body : bodies) {
        for (int32_t level = 1; level <= 12; level++) {
            SCOPED_TRACE(std::string(body.name) + " level " + std::to_string(level));
            EXPECT_EQ(InflateRaw(Compress(ENCODER_DEFLATE, level, body.bytes)), body.bytes);
            ExpectGzipOf(Compress(ENCODER_GZIP, level, body.bytes), body.bytes);
        }
    }
}

TEST_F(WholeBodyTest, GzipProgramAcceptsTheOutput) {
    for (const std::string& input : {std::string(), HtmlPage(300000), RandomBytes(5000, 3)}) {
        EXPECT_EQ(GunzipWithTool(Compress(ENCODER_GZIP, 6, input)), input);
    }
}

TEST_F(WholeBodyTest, HigherLevelsCompressMarkupBetter) {
    const std::string page = HtmlPage(200000);
    EXPECT_LT(Compress(ENCODER_DEFLATE, 9, page).size(), Compress(ENCODER_DEFLATE, 1, page).size());
    EXPECT_LT(Compress(ENCODER_DEFLATE, 1, page).size(), page.size() / 3);
}

TEST_F(WholeBodyTest, OutputThatDoesNotFitFailsWithoutWritingBeyondTheRoom) {
    for (int32_t coding : {ENCODER_GZIP, ENCODER_DEFLATE}) {
        for (const std::string& input : {HtmlPage(50000), RandomBytes(20000, 11)}) {
            SCOPED_TRACE(coding);
            const size_t coded = Compress(coding, 6, input).size();
            // Exact-size buffers: the sanitizer reports any write beyond them.
            for (size_t room : {coded - 1, coded / 2, size_t{GZIP_HEADER_SIZE}, size_t{0}}) {
                auto output = std::make_unique<uint8_t[]>(room == 0 ? 1 : room);
                uint32_t produced = 99;
                EXPECT_EQ(
                    WholeBodyCompress(coding, 6, reinterpret_cast<const uint8_t*>(input.data()),
                                      static_cast<uint32_t>(input.size()), output.get(),
                                      static_cast<uint32_t>(room), &produced),
                    0)
                    << room;
                EXPECT_EQ(produced, 0u);
            }
        }
    }
}

TEST_F(WholeBodyTest, RefusesWhatItCannotCode) {
    const std::string input = HtmlPage(1000);
    uint8_t output[4096];
    uint32_t produced = 0;
    struct Case {
        const char* name;
        int32_t coding;
        int32_t level;
    };
    for (const Case& c : {Case{"Level0", ENCODER_GZIP, 0}, Case{"Level13", ENCODER_DEFLATE, 13},
                          Case{"CodingNone", ENCODER_NONE, 6}, Case{"CodingUnknown", 7, 6}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WholeBodyCompress(
                      c.coding, c.level, reinterpret_cast<const uint8_t*>(input.data()),
                      static_cast<uint32_t>(input.size()), output, sizeof(output), &produced),
                  0);
    }
    uint32_t bound = 1;
    EXPECT_EQ(WholeBodyOutputBound(ENCODER_NONE, 100, &bound), 0);
    // A body near 4 GB would need more room than a 32-bit buffer size can name.
    EXPECT_EQ(WholeBodyOutputBound(ENCODER_DEFLATE, UINT32_MAX, &bound), 0);
    EXPECT_EQ(bound, 0u);
    // The gzip bound holds the framing on top of the deflate bound.
    uint32_t gzipBound = 0, deflateBound = 0;
    ASSERT_EQ(WholeBodyOutputBound(ENCODER_GZIP, 0, &gzipBound), 1);
    ASSERT_EQ(WholeBodyOutputBound(ENCODER_DEFLATE, 0, &deflateBound), 1);
    EXPECT_EQ(gzipBound, deflateBound + GZIP_HEADER_SIZE + GZIP_TRAILER_SIZE);
}

WholeBodyStats Stats() {
    WholeBodyStats stats;
    WholeBodyGetStats(&stats);
    return stats;
}

// A compressor is made once per level and then serves every thread in turn.
TEST_F(WholeBodyTest, KeptCompressorsServeOtherThreadsAndGoOnRelease) {
    KeptPoolsRelease();
    ASSERT_EQ(Stats().compressorsLive, 0);
    const std::string page = HtmlPage(20000);
    const int64_t created = Stats().compressorsCreated;
    std::thread([&] {
        for (int i = 0; i < 20; i++) {
            ASSERT_EQ(InflateRaw(Compress(ENCODER_DEFLATE, 1 + i % 2, page)), page);
        }
    }).join();
    EXPECT_EQ(Stats().compressorsCreated - created, 2);
    EXPECT_EQ(Stats().compressorsLive, 2);  // kept after their thread ended
    std::thread([&] { EXPECT_EQ(InflateRaw(Compress(ENCODER_DEFLATE, 2, page)), page); }).join();
    EXPECT_EQ(Stats().compressorsCreated - created, 2);
    KeptPoolsRelease();
    EXPECT_EQ(Stats().compressorsLive, 0);
}

// Many threads at once make as many compressors as they need, but no more than the
// pool's limit stay once they are done.
TEST_F(WholeBodyTest, ConcurrentThreadsCodeIndependentlyAndKeepABoundedNumber) {
    KeptPoolsRelease();
    const int threadCount = KeptPoolLimit() + 4;
    std::vector<std::thread> threads;
    std::vector<int> mismatches(threadCount, 0);
    for (int t = 0; t < threadCount; t++) {
        threads.emplace_back([&, t] {
            const std::string page = HtmlPage(30000 + 1000 * t);
            for (int i = 0; i < 10; i++) {
                const int32_t coding = i % 2 ? ENCODER_GZIP : ENCODER_DEFLATE;
                const std::string coded = Compress(coding, 6, page);
                const std::string decoded =
                    coding == ENCODER_GZIP ? Inflate(coded, 16 + 15) : InflateRaw(coded);
                if (decoded != page) mismatches[t]++;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < threadCount; t++) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    EXPECT_LE(Stats().compressorsLive, KeptPoolLimit());
    KeptPoolsRelease();
    EXPECT_EQ(Stats().compressorsLive, 0);
}

}  // namespace
