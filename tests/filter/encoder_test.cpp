// The codings: every output is decoded and compared with its input (gzip output also by the gzip
// program, br and zstd by their own libraries), streams are fed in blocks of 1, 8, 256 and 65,536
// bytes, and every allocation is refused in turn to show that a failure never passes for a
// complete coding.
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "code/encoder.h"
#include "code/wholebody.h"
#include "code/zmemory.h"
#include "codec_test_support.h"

namespace {

using codec_test::Blocks;
using codec_test::Bytes;
using codec_test::DecodeBrotli;
using codec_test::DecodeZstd;
using codec_test::GunzipWithTool;
using codec_test::HtmlPage;
using codec_test::InflatePrefix;
using codec_test::InflateRaw;
using codec_test::MemoryHost;
using codec_test::RandomBytes;

const std::string kGzipHeader("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x0B", 10);

struct Parameters {
    int level = 6;
    int memLevel = 8;
    int windowBits = 15;
    int strategy = 0;
};

std::unique_ptr<RequestContext> NewContext(int32_t encoder, const Parameters& p, int streamed = 0) {
    auto context = std::make_unique<RequestContext>();
    std::memset(context.get(), 0, sizeof(RequestContext));
    context->controls.level = p.level;
    context->controls.memLevel = p.memLevel;
    context->controls.windowBits = p.windowBits;
    context->controls.strategy = p.strategy;
    // The defaults of BrotliQuality and ZstdLevel.
    context->controls.brotliQuality = 5;
    context->controls.zstdLevel = 5;
    context->delivery.streamed = streamed;
    context->negotiation.encoder = &EncoderTable[encoder];
    return context;
}

uint32_t LittleEndian(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; i--) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

uint32_t Crc(const std::string& data) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Checks a gzip member: fixed header, a raw deflate body that inflates to
// input, and the RFC 1952 trailer; and lets an independent reader decode it.
void ExpectGzipOf(const std::string& coded, const std::string& input) {
    ASSERT_GE(coded.size(), 18u);
    EXPECT_EQ(coded.substr(0, 10), kGzipHeader);
    EXPECT_EQ(InflateRaw(coded.substr(10, coded.size() - 18)), input);
    EXPECT_EQ(LittleEndian(coded, coded.size() - 8), Crc(input));
    EXPECT_EQ(LittleEndian(coded, coded.size() - 4), static_cast<uint32_t>(input.size()));
    EXPECT_EQ(GunzipWithTool(coded), input);
}

// Checks what one step coded: it decodes to input in its coding, and the request's counts are
// the input's length and the coded length, framing included.
void ExpectOneStepOf(int32_t encoder, const RequestContext& context, const std::string& coded,
                     const std::string& input) {
    if (encoder == ENCODER_GZIP) {
        ExpectGzipOf(coded, input);
    } else {
        EXPECT_EQ(InflateRaw(coded), input);
    }
    EXPECT_EQ(context.coding.bytesIn, static_cast<int32_t>(input.size()));
    EXPECT_EQ(context.coding.bytesOut, static_cast<int32_t>(coded.size()));
}

class EncoderTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterEncoders(); }

    // Compresses input in one step; returns the coded bytes ("" on failure).
    std::string OneStep(RequestContext* context, const std::string& input, int* ok) {
        DataBuffer body = {reinterpret_cast<uint8_t*>(const_cast<char*>(input.data())),
                           static_cast<uint32_t>(input.size()),
                           static_cast<uint32_t>(input.size())};
        *ok = CompressInOneStep(context, host_.pfc(), &body);
        return *ok ? Bytes(body) : std::string();
    }

    MemoryHost host_;
};

TEST_F(EncoderTest, TableHoldsTheCodingsInIndexOrder) {
    EXPECT_STREQ(EncoderTable[ENCODER_GZIP].name, "gzip");
    EXPECT_STREQ(EncoderTable[ENCODER_DEFLATE].name, "deflate");
    EXPECT_STREQ(EncoderTable[ENCODER_BROTLI].name, "br");
    EXPECT_STREQ(EncoderTable[ENCODER_ZSTD].name, "zstd");
    EXPECT_STREQ(EncoderTable[ENCODER_NONE].name, "none");
    for (int i = 0; i < ENCODER_COUNT; i++) {
        EXPECT_EQ(EncoderTable[i].index, i);
        EXPECT_EQ(EncoderTable[i].Files.load(), 0);
    }
    EXPECT_NE(EncoderTable[ENCODER_GZIP].compress, nullptr);
    EXPECT_EQ(EncoderTable[ENCODER_NONE].init, nullptr);
    EXPECT_EQ(EncoderTable[ENCODER_NONE].compress, nullptr);
    EXPECT_EQ(EncoderTable[ENCODER_NONE].finish, nullptr);
}

TEST_F(EncoderTest, RegisterClearsCountersAndCutsLongNames) {
    EncoderTable[ENCODER_NONE].Files = 7;
    const std::string longName(100, 'n');
    RegisterEncoder(ENCODER_NONE, longName.c_str(), nullptr, nullptr, nullptr);
    EXPECT_EQ(std::strlen(EncoderTable[ENCODER_NONE].name), 79u);
    EXPECT_EQ(EncoderTable[ENCODER_NONE].Files.load(), 0);
}

TEST(EncoderDeathTest, IndexBeyondTheTableIsFatal) {
    EXPECT_EXIT(RegisterEncoder(ENCODER_COUNT, "extra", nullptr, nullptr, nullptr),
                ::testing::ExitedWithCode(1), "Compressed mode too great \\(5 > 5\\)");
}

struct OneStepCase {
    const char* name;
    int32_t encoder;
    std::string input;
    Parameters parameters;
};

std::vector<OneStepCase> OneStepCases() {
    std::vector<OneStepCase> cases;
    for (int32_t encoder : {ENCODER_GZIP, ENCODER_DEFLATE}) {
        const bool gzip = encoder == ENCODER_GZIP;
        cases.push_back({gzip ? "GzipEmptyBody" : "DeflateEmptyBody", encoder, "", {}});
        cases.push_back({gzip ? "GzipOneByte" : "DeflateOneByte", encoder, "x", {}});
        cases.push_back({gzip ? "GzipHtml100K" : "DeflateHtml100K", encoder, HtmlPage(100000), {}});
        // The output slack trunc(n * 0.001 + 1) steps at every thousand bytes.
        for (size_t size : {999u, 1000u, 1001u, 65535u, 65536u, 65537u}) {
            cases.push_back({gzip ? "GzipRandomAroundSlackStep" : "DeflateRandomAroundSlackStep",
                             encoder,
                             RandomBytes(size, static_cast<uint32_t>(size)),
                             {}});
        }
        cases.push_back({gzip ? "GzipFilteredLevel9" : "DeflateFilteredLevel9",
                         encoder,
                         HtmlPage(30000),
                         {9, 9, 15, Z_FILTERED}});
        cases.push_back({gzip ? "GzipHuffmanOnlyLevel1" : "DeflateHuffmanOnlyLevel1",
                         encoder,
                         HtmlPage(30000),
                         {1, 1, 9, Z_HUFFMAN_ONLY}});
        // Incompressible data at a small memory level or window needs more
        // room than the usual output slack; it must come out whole.
        cases.push_back({gzip ? "GzipRandomMemoryLevel1" : "DeflateRandomMemoryLevel1",
                         encoder,
                         RandomBytes(200000, 1),
                         {6, 1, 15, 0}});
        cases.push_back({gzip ? "GzipRandomWindow9" : "DeflateRandomWindow9",
                         encoder,
                         RandomBytes(200000, 2),
                         {6, 8, 9, 0}});
    }
    return cases;
}

TEST_F(EncoderTest, OneStepOutputDecodesToTheInput) {
    for (const OneStepCase& c : OneStepCases()) {
        SCOPED_TRACE(std::string(c.name) + " size " + std::to_string(c.input.size()));
        auto context = NewContext(c.encoder, c.parameters);
        int ok = 0;
        const std::string coded = OneStep(context.get(), c.input, &ok);
        ASSERT_EQ(ok, 1);
        ExpectOneStepOf(c.encoder, *context, coded, c.input);
        EXPECT_EQ(context->coding.codec.zlib.state, nullptr) << "stream left running";
    }
}

// The usual output slack cannot hold this coding: zlib stops at the end of
// the buffer, and a cut-off stream must never pass for a complete one.
TEST_F(EncoderTest, IncompressibleDataAtMemoryLevel1IsNotCutShort) {
    const std::string input = RandomBytes(200000, 3);
    auto context = NewContext(ENCODER_DEFLATE, {6, 1, 15, 0});
    int ok = 0;
    const std::string coded = OneStep(context.get(), input, &ok);
    ASSERT_EQ(ok, 1);
    EXPECT_GT(coded.size(), input.size() + static_cast<size_t>(input.size() * 0.001 + 1) + 12);
    EXPECT_EQ(InflateRaw(coded), input);
}

// Streamed: init, one compress per block, finish; the client must be able to
// decode everything sent so far after every block.
struct StreamCase {
    const char* name;
    int32_t encoder;
    size_t blockSize;
    std::string input;
};

TEST_F(EncoderTest, StreamedBlocksDecodeAfterEveryBlockAndAtTheEnd) {
    const std::string page = HtmlPage(70000);
    const std::string noise = RandomBytes(140000, 9);
    const StreamCase cases[] = {
        {"DeflateBlocksOf1", ENCODER_DEFLATE, 1, page.substr(0, 600)},
        {"DeflateBlocksOf8", ENCODER_DEFLATE, 8, page.substr(0, 5000)},
        {"DeflateBlocksOf256", ENCODER_DEFLATE, 256, page},
        {"DeflateBlocksOf64K", ENCODER_DEFLATE, 65536, noise},
        {"GzipBlocksOf1", ENCODER_GZIP, 1, page.substr(0, 600)},
        {"GzipBlocksOf8", ENCODER_GZIP, 8, page.substr(0, 5000)},
        {"GzipBlocksOf256", ENCODER_GZIP, 256, page},
        {"GzipBlocksOf64K", ENCODER_GZIP, 65536, noise},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto context = NewContext(c.encoder, {}, 1);
        const EncoderRecord& encoder = EncoderTable[c.encoder];
        DataBuffer prefix = {};
        ASSERT_EQ(encoder.init(context.get(), host_.pfc(), &prefix), 1);
        std::string sent = Bytes(prefix);
        const size_t bodyStart = sent.size();
        for (size_t at = 0; at < c.input.size(); at += c.blockSize) {
            const std::string block = c.input.substr(at, c.blockSize);
            DataBuffer data = {reinterpret_cast<uint8_t*>(const_cast<char*>(block.data())),
                               static_cast<uint32_t>(block.size()),
                               static_cast<uint32_t>(block.size())};
            ASSERT_EQ(encoder.compress(context.get(), host_.pfc(), &data), 1);
            EXPECT_LE(data.length, data.size);
            sent += Bytes(data);
            // Spot checks keep the one-byte cases fast.
            if (at % (c.blockSize * 64) == 0 || at + c.blockSize >= c.input.size()) {
                ASSERT_EQ(InflatePrefix(sent.substr(bodyStart)),
                          c.input.substr(0, at + block.size()));
            }
        }
        DataBuffer suffix = {};
        ASSERT_EQ(encoder.finish(context.get(), host_.pfc(), &suffix), 1);
        const std::string last = Bytes(suffix);
        sent += last;
        EXPECT_EQ(context->coding.codec.largestBlock,
                  static_cast<uint32_t>(std::max<size_t>(8192, c.blockSize)));
        EXPECT_EQ(context->coding.bytesOut, static_cast<int32_t>(sent.size()));
        EXPECT_EQ(context->coding.bytesIn, static_cast<int32_t>(c.input.size()));
        EXPECT_EQ(context->coding.codec.zlib.state, nullptr);
        if (c.encoder == ENCODER_GZIP) {
            // The finishing bytes, then the trailer.
            ASSERT_GE(last.size(), 8u);
            EXPECT_EQ(LittleEndian(last, last.size() - 8), Crc(c.input));
            ExpectGzipOf(sent, c.input);
        } else {
            EXPECT_FALSE(last.empty());
            EXPECT_EQ(InflateRaw(sent), c.input);
        }
    }
}

TEST_F(EncoderTest, GzipTrailerLengthIsTheInputSizeModulo2To32) {
    auto context = NewContext(ENCODER_GZIP, {}, 1);
    const EncoderRecord& gzip = EncoderTable[ENCODER_GZIP];
    DataBuffer prefix = {};
    ASSERT_EQ(gzip.init(context.get(), host_.pfc(), &prefix), 1);
    // As if 2^32 - 16 bytes had already gone through this response.
    context->coding.bytesIn = static_cast<int32_t>(0xFFFFFFF0u);
    std::string block(32, 'a');
    DataBuffer data = {reinterpret_cast<uint8_t*>(block.data()), 32, 32};
    ASSERT_EQ(gzip.compress(context.get(), host_.pfc(), &data), 1);
    DataBuffer suffix = {};
    ASSERT_EQ(gzip.finish(context.get(), host_.pfc(), &suffix), 1);
    EXPECT_EQ(LittleEndian(Bytes(suffix), suffix.length - 4), 16u);
}

// Every allocation of a one-step compression through zlib (a 16 KB window,
// which the whole-body engine does not serve) refused in turn: the call fails,
// the body still describes the original bytes, the stream is ended and its
// arena is back in the thread's cache.
TEST_F(EncoderTest, RefusedAllocationFailsOneStepAndKeepsTheBody) {
    const std::string input = HtmlPage(20000);
    const Parameters zlibOnly = {6, 8, 14, 0};
    for (int32_t encoder : {ENCODER_GZIP, ENCODER_DEFLATE}) {
        // gzip asks for header, output, trailer and the joined buffer; deflate
        // only for its output.
        const int allocations = encoder == ENCODER_GZIP ? 4 : 1;
        for (int refused = 0; refused < allocations; refused++) {
            SCOPED_TRACE(std::string(EncoderTable[encoder].name) + " refused allocation " +
                         std::to_string(refused));
            ZMemoryStats before;
            ZMemoryGetStats(&before);
            auto context = NewContext(encoder, zlibOnly);
            DataBuffer body = {reinterpret_cast<uint8_t*>(const_cast<char*>(input.data())),
                               static_cast<uint32_t>(input.size()),
                               static_cast<uint32_t>(input.size())};
            host_.RefuseAllocation(refused);
            EXPECT_EQ(CompressInOneStep(context.get(), host_.pfc(), &body), 0);
            EXPECT_EQ(body.data, reinterpret_cast<const uint8_t*>(input.data()));
            EXPECT_EQ(body.length, input.size());
            EXPECT_EQ(context->coding.codec.zlib.state, nullptr);
            ZMemoryStats after;
            ZMemoryGetStats(&after);
            EXPECT_LE(after.arenasLive, std::max<int64_t>(before.arenasLive, 1));
        }
    }
}

// The whole-body engine's output refused: zlib codes the body instead, with the same framing
// and statistics.
TEST_F(EncoderTest, WholeBodyEngineWithoutOutputMemoryLeavesTheBodyToZlib) {
    if (!WholeBodyEngineBuilt()) GTEST_SKIP() << "built for zlib alone";
    const std::string input = HtmlPage(20000);
    for (int32_t encoder : {ENCODER_GZIP, ENCODER_DEFLATE}) {
        SCOPED_TRACE(EncoderTable[encoder].name);
        auto context = NewContext(encoder, {});
        host_.RefuseAllocation(0);
        int ok = 0;
        const std::string coded = OneStep(context.get(), input, &ok);
        ASSERT_EQ(ok, 1);
        ExpectOneStepOf(encoder, *context, coded, input);
    }
}

TEST(FitDeflateState, ShrinksTheStateToASmallKnownLength) {
    struct Case {
        int64_t length;
        int32_t windowBits, memLevel;  // configured
        int32_t fittedWindow, fittedMemory;
    };
    const Case cases[] = {
        {0, 15, 8, 15, 8},       // unknown length
        {-1, 15, 8, 15, 8},      // unknown length
        {100000, 15, 8, 15, 8},  // larger than the window
        {16122, 15, 8, 15, 8},   // just fills half the window and the look-ahead
        {16121, 15, 8, 14, 7},  {2000, 15, 8, 12, 5},
        {1, 15, 8, 9, 2},      // never below the smallest raw deflate window
        {1, 15, 3, 9, 1},      // nor below memory level 1
        {2000, 10, 9, 10, 9},  // a window already small enough stays
    };
    for (const Case& c : cases) {
        int32_t windowBits = c.windowBits;
        int32_t memLevel = c.memLevel;
        FitDeflateState(c.length, &windowBits, &memLevel);
        EXPECT_EQ(windowBits, c.fittedWindow) << c.length;
        EXPECT_EQ(memLevel, c.fittedMemory) << c.length;
    }
}

// Small bodies through zlib (the whole-body engine does not serve memory level 7) around the
// lengths where the fitted state changes size: every one decodes, framing and statistics right.
TEST_F(EncoderTest, FittedZlibStateStillCodesEveryLength) {
    for (int32_t encoder : {ENCODER_GZIP, ENCODER_DEFLATE}) {
        for (size_t length : {size_t{1}, size_t{249}, size_t{250}, size_t{761}, size_t{762},
                              size_t{3833}, size_t{8000}, size_t{16121}, size_t{16122}}) {
            SCOPED_TRACE(std::string(EncoderTable[encoder].name) + " " + std::to_string(length));
            for (const std::string& input : {HtmlPage(length), RandomBytes(length, 5)}) {
                auto context = NewContext(encoder, {9, 7, 15, 0});
                int ok = 0;
                const std::string coded = OneStep(context.get(), input, &ok);
                ASSERT_EQ(ok, 1);
                ExpectOneStepOf(encoder, *context, coded, input);
            }
        }
    }
}

TEST_F(EncoderTest, RefusedFinishBufferFailsStreamedFinishAndEndsTheStream) {
    for (int32_t encoder : {ENCODER_GZIP, ENCODER_DEFLATE}) {
        SCOPED_TRACE(EncoderTable[encoder].name);
        auto context = NewContext(encoder, {}, 1);
        const EncoderRecord& record = EncoderTable[encoder];
        DataBuffer prefix = {};
        ASSERT_EQ(record.init(context.get(), host_.pfc(), &prefix), 1);
        host_.RefuseAllocation(0);
        DataBuffer suffix = {};
        EXPECT_EQ(record.finish(context.get(), host_.pfc(), &suffix), 0);
        EXPECT_EQ(suffix.length, 0u);
        EXPECT_EQ(context->coding.codec.zlib.state, nullptr);
    }
}

TEST_F(EncoderTest, InvalidParametersFailInitWithoutLeavingAStream) {
    // A raw stream needs at least 9 window bits (RFC 1951 allows 8, zlib does not).
    auto context = NewContext(ENCODER_GZIP, {6, 8, 8, 0});
    int ok = 1;
    const std::string input = HtmlPage(1000);
    OneStep(context.get(), input, &ok);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(context->coding.codec.zlib.state, nullptr);
    EXPECT_EQ(context->coding.bytesOut, 0);
}

TEST_F(EncoderTest, EndCodingEndsARunningStreamOnceAndIgnoresOthers) {
    auto context = NewContext(ENCODER_DEFLATE, {}, 1);
    EXPECT_EQ(EndCoding(context.get(), host_.pfc()), 1);  // never started
    DataBuffer prefix = {};
    ASSERT_EQ(EncoderTable[ENCODER_DEFLATE].init(context.get(), host_.pfc(), &prefix), 1);
    EXPECT_NE(context->coding.codec.zlib.state, nullptr);
    EXPECT_EQ(EndCoding(context.get(), host_.pfc()), 1);
    EXPECT_EQ(context->coding.codec.zlib.state, nullptr);
    EXPECT_EQ(EndCoding(context.get(), host_.pfc()), 1);  // already ended
}

TEST_F(EncoderTest, SecondInitEndsTheStreamOfTheFirst) {
    ZMemoryStats before;
    ZMemoryGetStats(&before);
    auto context = NewContext(ENCODER_GZIP, {});
    DataBuffer prefix = {};
    ASSERT_EQ(EncoderTable[ENCODER_GZIP].init(context.get(), host_.pfc(), &prefix), 1);
    ASSERT_EQ(EncoderTable[ENCODER_GZIP].init(context.get(), host_.pfc(), &prefix), 1);
    EXPECT_EQ(EndCoding(context.get(), host_.pfc()), 1);
    ZMemoryStats after;
    ZMemoryGetStats(&after);
    EXPECT_LE(after.arenasLive, std::max<int64_t>(before.arenasLive, 1));
}

TEST_F(EncoderTest, NoneCodingCannotCompress) {
    auto context = NewContext(ENCODER_NONE, {});
    int ok = 1;
    OneStep(context.get(), "text", &ok);
    EXPECT_EQ(ok, 0);
}

// What coded data of the coding decodes to: complete, it must end its stream (gzip with its
// header and trailer); otherwise it stops at a flush.
std::string DecodeAs(int32_t coding, const std::string& coded, bool complete) {
    switch (coding) {
        case ENCODER_GZIP:
            if (complete) return codec_test::Inflate(coded, 16 + 15);
            EXPECT_EQ(coded.substr(0, 10), kGzipHeader);
            return InflatePrefix(coded.substr(std::min<size_t>(10, coded.size())));
        case ENCODER_DEFLATE:
            return complete ? InflateRaw(coded) : InflatePrefix(coded);
        case ENCODER_BROTLI:
            return DecodeBrotli(coded, complete);
        case ENCODER_ZSTD:
            return DecodeZstd(coded, complete);
    }
    ADD_FAILURE() << "no coding " << coding;
    return {};
}

void ExpectStreamFreed(const CodecStream& stream) {
    EXPECT_EQ(stream.zlib.state, nullptr);
    EXPECT_EQ(stream.brotli, nullptr);
    EXPECT_EQ(stream.zstd, nullptr);
}

// Streams input through the request path's three operations in blocks of blockSize (a Streamed
// response: every block flushed) and checks after every block that the client can decode all it
// has so far. Returns the wire.
std::string StreamThrough(int32_t coding, RequestContext* context, HTTP_FILTER_CONTEXT* pfc,
                          const std::string& input, size_t blockSize) {
    const EncoderRecord& encoder = EncoderTable[coding];
    DataBuffer prefix = {};
    EXPECT_EQ(encoder.init(context, pfc, &prefix), 1);
    std::string sent = Bytes(prefix);
    for (size_t at = 0; at < input.size(); at += blockSize) {
        const std::string block = input.substr(at, blockSize);
        DataBuffer data = {reinterpret_cast<uint8_t*>(const_cast<char*>(block.data())),
                           static_cast<uint32_t>(block.size()),
                           static_cast<uint32_t>(block.size())};
        EXPECT_EQ(encoder.compress(context, pfc, &data), 1);
        sent += Bytes(data);
        const std::string decoded = DecodeAs(coding, sent, false);
        EXPECT_TRUE(decoded == input.substr(0, at + block.size()))
            << "block at " << at << " not decodable before the next one: " << decoded.size()
            << " bytes decoded";
    }
    DataBuffer suffix = {};
    EXPECT_EQ(encoder.finish(context, pfc, &suffix), 1);
    return sent + Bytes(suffix);
}

// Every coding, held whole and streamed, on the bodies whose edges matter: empty, one byte,
// markup larger than a stream's capped window, and 1 MB that does not compress.
TEST_F(EncoderTest, EveryCodingRoundTripsWholeAndStreamed) {
    struct Body {
        const char* name;
        std::string bytes;
        size_t blockSize;
    };
    const Body bodies[] = {
        {"Empty", "", 1},
        {"OneByte", "x", 1},
        {"Html300KInBlocksOf64K", HtmlPage(300000), 65536},
        {"Random1MInBlocksOf256K", RandomBytes(1 << 20, 11), 262144},
    };
    for (int32_t coding : {ENCODER_GZIP, ENCODER_DEFLATE, ENCODER_BROTLI, ENCODER_ZSTD}) {
        for (const Body& body : bodies) {
            SCOPED_TRACE(std::string(EncoderTable[coding].name) + " " + body.name);
            auto whole = NewContext(coding, {});
            int ok = 0;
            const std::string coded = OneStep(whole.get(), body.bytes, &ok);
            ASSERT_EQ(ok, 1);
            EXPECT_EQ(DecodeAs(coding, coded, true), body.bytes);
            EXPECT_EQ(whole->coding.bytesIn, static_cast<int32_t>(body.bytes.size()));
            EXPECT_EQ(whole->coding.bytesOut, static_cast<int32_t>(coded.size()));
            ExpectStreamFreed(whole->coding.codec);

            auto streamed = NewContext(coding, {}, 1);
            const std::string wire =
                StreamThrough(coding, streamed.get(), host_.pfc(), body.bytes, body.blockSize);
            EXPECT_EQ(DecodeAs(coding, wire, true), body.bytes);
            EXPECT_EQ(streamed->coding.bytesIn, static_cast<int32_t>(body.bytes.size()));
            EXPECT_EQ(streamed->coding.bytesOut, static_cast<int32_t>(wire.size()));
            ExpectStreamFreed(streamed->coding.codec);
        }
    }
}

// The window (lgwin) a brotli stream announces in its first bits (RFC 7932, section 9.1).
int BrotliWindowBits(const std::string& coded) {
    const int first = static_cast<uint8_t>(coded.at(0));
    if ((first & 1) == 0) return 16;
    if (((first >> 1) & 7) != 0) return 17 + ((first >> 1) & 7);
    const int m = (first >> 4) & 7;
    return m == 0 ? 17 : 8 + m;
}

uint64_t ZstdWindow(const std::string& coded) {
    ZSTD_frameHeader header = {};
    EXPECT_EQ(ZSTD_getFrameHeader(&header, coded.data(), coded.size()), 0u);
    return header.windowSize;
}

// A Streamed response keeps its engine's window (and with it the state every open stream holds)
// bounded whatever its length, and fitted to a small length announced in advance; a decoder
// needs no more than the window announced.
TEST_F(EncoderTest, StreamWindowsAreBoundedAndFitAKnownLength) {
    const std::string page = HtmlPage(1 << 20);
    const std::string small = page.substr(0, 1000);
    struct Case {
        const char* name;
        int32_t contentLength;
        const std::string* input;
        int brotliBits;
        uint64_t zstdWindow;
    };
    const Case cases[] = {
        {"UnknownLength1M", 0, &page, 16, 32768},
        {"AnnouncedLength1M", 1 << 20, &page, 16, 32768},
        {"AnnouncedLength1000", 1000, &small, 10, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto brotli = NewContext(ENCODER_BROTLI, {}, 1);
        brotli->contentLength = c.contentLength;
        const std::string br =
            StreamThrough(ENCODER_BROTLI, brotli.get(), host_.pfc(), *c.input, 65536);
        EXPECT_EQ(BrotliWindowBits(br), c.brotliBits);
        EXPECT_EQ(DecodeBrotli(br, true), *c.input);

        auto zstd = NewContext(ENCODER_ZSTD, {}, 1);
        zstd->contentLength = c.contentLength;
        const EncoderRecord& record = EncoderTable[ENCODER_ZSTD];
        DataBuffer prefix = {};
        ASSERT_EQ(record.init(zstd.get(), host_.pfc(), &prefix), 1);
        std::string wire;
        for (size_t at = 0; at < c.input->size(); at += 65536) {
            DataBuffer data = {reinterpret_cast<uint8_t*>(const_cast<char*>(c.input->data() + at)),
                               static_cast<uint32_t>(std::min<size_t>(65536, c.input->size() - at)),
                               0};
            data.size = data.length;
            ASSERT_EQ(record.compress(zstd.get(), host_.pfc(), &data), 1);
            wire += Bytes(data);
        }
        // zstd at its default level keeps a stream's state within twice zlib's (about 270 KB).
        EXPECT_LE(ZSTD_sizeof_CStream(zstd->coding.codec.zstd), 2u * 270 * 1024);
        DataBuffer suffix = {};
        ASSERT_EQ(record.finish(zstd.get(), host_.pfc(), &suffix), 1);
        wire += Bytes(suffix);
        EXPECT_LE(ZstdWindow(wire), c.zstdWindow);
        EXPECT_EQ(DecodeZstd(wire, true), *c.input);
    }
}

TEST(CodeWholeBody, CodesEveryCodingWithoutARequestAtItsBestLevel) {
    EXPECT_EQ(BestCodingLevel(ENCODER_GZIP), WholeBodyEngineBuilt() ? 12 : 9);
    EXPECT_EQ(BestCodingLevel(ENCODER_DEFLATE), WholeBodyEngineBuilt() ? 12 : 9);
    EXPECT_EQ(BestCodingLevel(ENCODER_BROTLI), 11);
    EXPECT_EQ(BestCodingLevel(ENCODER_ZSTD), 19);
    EXPECT_EQ(BestCodingLevel(ENCODER_NONE), 0);
    const std::string page = HtmlPage(200000);
    for (int32_t coding : {ENCODER_GZIP, ENCODER_DEFLATE, ENCODER_BROTLI, ENCODER_ZSTD}) {
        for (const std::string& input : {page, std::string()}) {
            SCOPED_TRACE(std::string(EncoderTable[coding].name) + " " +
                         std::to_string(input.size()));
            Blocks blocks;
            DataBuffer best = {}, quick = {};
            const auto* data = reinterpret_cast<const uint8_t*>(input.data());
            const auto length = static_cast<uint32_t>(input.size());
            ASSERT_EQ(CodeWholeBody(coding, BestCodingLevel(coding), data, length, blocks.Memory(),
                                    &best),
                      1);
            ASSERT_EQ(CodeWholeBody(coding, 1, data, length, blocks.Memory(), &quick), 1);
            EXPECT_EQ(DecodeAs(coding, Bytes(best), true), input);
            EXPECT_EQ(DecodeAs(coding, Bytes(quick), true), input);
            if (coding == ENCODER_GZIP) ExpectGzipOf(Bytes(best), input);
        }
    }
}

TEST(CodeWholeBody, RefusesWhatItCannotCode) {
    const std::string page = HtmlPage(5000);
    const auto* data = reinterpret_cast<const uint8_t*>(page.data());
    struct Case {
        const char* name;
        int32_t coding;
        int32_t level;
        bool refuseMemory;
    };
    const Case cases[] = {
        {"NoneCoding", ENCODER_NONE, 6, false},
        {"NegativeCoding", -1, 6, false},
        {"GzipLevel13", ENCODER_GZIP, 13, false},
        {"DeflateNegativeLevel", ENCODER_DEFLATE, -1, false},
        {"BrotliQuality12", ENCODER_BROTLI, 12, false},
        {"ZstdLevel0", ENCODER_ZSTD, 0, false},
        {"ZstdLevel20", ENCODER_ZSTD, 20, false},
        {"GzipWithoutMemory", ENCODER_GZIP, 6, true},
        {"BrotliWithoutMemory", ENCODER_BROTLI, 5, true},
        {"ZstdWithoutMemory", ENCODER_ZSTD, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Blocks blocks;
        if (c.refuseMemory) blocks.RefuseAll();
        DataBuffer out = {const_cast<uint8_t*>(data), 1, 1};
        EXPECT_EQ(CodeWholeBody(c.coding, c.level, data, static_cast<uint32_t>(page.size()),
                                blocks.Memory(), &out),
                  0);
        EXPECT_EQ(out.data, nullptr);
    }
}

// A refused output buffer fails a br or zstd body, whichever engine meets it, and leaves it as
// it was for the caller to send uncoded; the engine's state is freed.
TEST_F(EncoderTest, RefusedAllocationFailsBrotliAndZstdAndKeepsTheBody) {
    const std::string input = HtmlPage(20000);
    for (int32_t coding : {ENCODER_BROTLI, ENCODER_ZSTD}) {
        for (int refused = 0; refused < 2; refused++) {
            SCOPED_TRACE(std::string(EncoderTable[coding].name) + " refused allocation " +
                         std::to_string(refused));
            MemoryHost host;
            auto context = NewContext(coding, {});
            DataBuffer body = {reinterpret_cast<uint8_t*>(const_cast<char*>(input.data())),
                               static_cast<uint32_t>(input.size()),
                               static_cast<uint32_t>(input.size())};
            // The whole-body engine's buffer, then the streaming engine's.
            if (refused == 0) host.RefuseAllocation(0);
            if (refused == 1) host.RefuseAllocationsFrom(0);
            const int ok = CompressInOneStep(context.get(), host.pfc(), &body);
            if (refused == 0) {
                // Only the first refused: the streaming engine codes it.
                ASSERT_EQ(ok, 1);
                EXPECT_EQ(DecodeAs(coding, Bytes(body), true), input);
                EXPECT_EQ(context->coding.bytesOut, static_cast<int32_t>(body.length));
            } else {
                EXPECT_EQ(ok, 0);
                EXPECT_EQ(body.data, reinterpret_cast<const uint8_t*>(input.data()));
                EXPECT_EQ(context->coding.bytesOut, 0);
            }
            ExpectStreamFreed(context->coding.codec);
        }
    }
}

}  // namespace
