// The deflate arenas: one arena serves response after response, the coded
// bytes are exactly those of zlib's own allocator, an arena follows a stream
// from thread to thread, and no more than the pool's limit stay kept.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "code/encoder.h"
#include "code/keptpool.h"
#include "code/zmemory.h"
#include "codec_test_support.h"

namespace {

using codec_test::Bytes;
using codec_test::HtmlPage;
using codec_test::InflateRaw;
using codec_test::MemoryHost;

// What plain zlib, with its default allocator, makes of input.
std::string ReferenceDeflate(const std::string& input, int level, int windowBits, int memLevel) {
    // The zeroed stream leaves zalloc and zfree null, which makes zlib use its own allocator; that
    // is what sets these bytes apart from the arena-backed ones they are compared with.
    z_stream stream{};
    // Negative window bits ask for raw deflate with no zlib header or trailer, and the closing 0
    // is Z_DEFAULT_STRATEGY.
    EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, -windowBits, memLevel, 0), Z_OK);
    // deflateBound depends on the parameters set by deflateInit2, so it has to come after it. With
    // that much room a single Z_FINISH call can reach Z_STREAM_END.
    std::string out(deflateBound(&stream, input.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(out.size() - stream.avail_out);
    deflateEnd(&stream);
    return out;
}

// Level is fixed at 6, so a reference compared with this context's output must be made at level 6
// too.
void InitContext(RequestContext* context, int memLevel, int windowBits, int streamed) {
    std::memset(context, 0, sizeof(*context));
    context->controls.level = 6;
    context->controls.memLevel = memLevel;
    context->controls.windowBits = windowBits;
    context->delivery.streamed = streamed;
    context->negotiation.encoder = &EncoderTable[ENCODER_DEFLATE];
}

// One held body through the zlib coding's own operations (CompressInOneStep may hand it to the
// whole-body engine instead).
std::string DeflateOnce(MemoryHost* host, const std::string& input, int memLevel, int windowBits) {
    RequestContext context;
    InitContext(&context, memLevel, windowBits, 0);
    const EncoderRecord& deflate = EncoderTable[ENCODER_DEFLATE];
    DataBuffer prefix = {};
    // This buffer goes in holding the input and is read back after compress as coded output.
    DataBuffer body = {reinterpret_cast<uint8_t*>(const_cast<char*>(input.data())),
                       static_cast<uint32_t>(input.size()), static_cast<uint32_t>(input.size())};
    DataBuffer suffix = {};
    EXPECT_EQ(deflate.init(&context, host->pfc(), &prefix), 1);
    EXPECT_EQ(deflate.compress(&context, host->pfc(), &body), 1);
    EXPECT_EQ(deflate.finish(&context, host->pfc(), &suffix), 1);
    return Bytes(prefix) + Bytes(body) + Bytes(suffix);
}

ZMemoryStats Stats() {
    ZMemoryStats stats;
    ZMemoryGetStats(&stats);
    return stats;
}

class ZMemoryTest : public ::testing::Test {
protected:
    // The tests index EncoderTable directly, so the encoders are registered before each one.
    void SetUp() override { RegisterEncoders(); }
    MemoryHost host_;
};

TEST_F(ZMemoryTest, OneThreadReusesOneArenaAndCodesLikeZlib) {
    const std::string page = HtmlPage(2048);
    const std::string reference = ReferenceDeflate(page, 6, 15, 8);
    EXPECT_EQ(DeflateOnce(&host_, page, 8, 15), reference);  // fills this thread's cache
    // Taken after the first call, so an arena made or grown there is not counted; the 50 repeats
    // must leave all three counters where they were.
    const ZMemoryStats warm = Stats();
    for (int i = 0; i < 50; i++) ASSERT_EQ(DeflateOnce(&host_, page, 8, 15), reference);
    const ZMemoryStats after = Stats();
    EXPECT_EQ(after.arenasCreated, warm.arenasCreated);
    EXPECT_EQ(after.arenaGrowths, warm.arenaGrowths);
    EXPECT_EQ(after.overflowBlocks, warm.overflowBlocks);
}

TEST_F(ZMemoryTest, LargerParametersGrowTheArenaAndStillCodeLikeZlib) {
    const std::string page = HtmlPage(50000);
    struct Case {
        const char* name;
        int memLevel;
        int windowBits;
    };
    // The order matters: sizes rise and then drop back. zlib's window and hash tables need about 3
    // KB at memory level 1 and window 9 (2,048 + 1,024 bytes), 256 KB at 8 and 15, and 384 KB at 9
    // and 15. The last case codes with small parameters after the large ones.
    for (const Case& c : {Case{"Small", 1, 9}, Case{"Default", 8, 15}, Case{"Largest", 9, 15},
                          Case{"SmallAgain", 1, 9}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DeflateOnce(&host_, page, c.memLevel, c.windowBits),
                  ReferenceDeflate(page, 6, c.windowBits, c.memLevel));
    }
    // Once grown, a repeat of the largest fits without touching the heap.
    const ZMemoryStats before = Stats();
    DeflateOnce(&host_, page, 9, 15);
    EXPECT_EQ(Stats().overflowBlocks, before.overflowBlocks);
}

// A Streamed response may start, go on and end on three different host
// threads; its arena goes with it and is kept for the next stream.
TEST_F(ZMemoryTest, StreamMovesBetweenThreadsAndItsArenaIsKept) {
    // Emptying the pools first lets the test check exact live counts, whatever earlier tests left
    // kept.
    KeptPoolsRelease();
    ASSERT_EQ(Stats().arenasLive, 0);
    const std::string page = HtmlPage(30000);
    RequestContext context;
    InitContext(&context, 8, 15, 1);
    const EncoderRecord& deflate = EncoderTable[ENCODER_DEFLATE];
    std::string sent;
    // Each thread is joined before the next starts, so context and sent pass between them without
    // a lock.
    std::thread([&] {
        DataBuffer prefix = {};
        // The prefix is not added to sent, so the decoding below relies on init putting out no
        // bytes for raw deflate.
        ASSERT_EQ(deflate.init(&context, host_.pfc(), &prefix), 1);
    }).join();
    std::thread([&] {
        DataBuffer data = {reinterpret_cast<uint8_t*>(const_cast<char*>(page.data())),
                           static_cast<uint32_t>(page.size()), static_cast<uint32_t>(page.size())};
        ASSERT_EQ(deflate.compress(&context, host_.pfc(), &data), 1);
        sent += Bytes(data);
    }).join();
    std::thread([&] {
        DataBuffer suffix = {};
        ASSERT_EQ(deflate.finish(&context, host_.pfc(), &suffix), 1);
        sent += Bytes(suffix);
    }).join();
    EXPECT_EQ(InflateRaw(sent), page);
    // The stream has finished and its threads are gone, yet one arena is live: it was kept, and
    // the three threads made no others that stayed.
    EXPECT_EQ(Stats().arenasLive, 1);
    KeptPoolsRelease();
    EXPECT_EQ(Stats().arenasLive, 0);
}

TEST_F(ZMemoryTest, ConcurrentThreadsKeepABoundedNumberOfArenas) {
    const std::string page = HtmlPage(8000);
    const std::string reference = ReferenceDeflate(page, 6, 15, 8);
    std::vector<std::thread> threads;
    // Four threads above the limit, so if all code at once, more arenas are in use than may be
    // kept.
    const int threadCount = KeptPoolLimit() + 4;
    // Each thread writes only its own element, so the counts need no lock.
    std::vector<int> mismatches(threadCount, 0);
    for (int t = 0; t < threadCount; t++) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            MemoryHost host;
            for (int i = 0; i < 25; i++) {
                if (DeflateOnce(&host, page, 8, 15) != reference) mismatches[t]++;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < threadCount; t++) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    // An upper bound, not an exact count: threads that happen to run in turn can share arenas and
    // leave fewer.
    EXPECT_LE(Stats().arenasLive, KeptPoolLimit());
}

}  // namespace
