// A quick in-process throughput check, not a timed unit test (disabled by default):
//   filter_tests --gtest_also_run_disabled_tests --gtest_filter='*Throughput*'
// Compresses a 100 KB HTML page at level 6 through the filter's Queued path (test host included)
// and with plain zlib on the same page, and prints MB/s of uncompressed input for both.
#include <zlib.h>

#include <chrono>
#include <cstdio>

#include "filter_fixture.h"

namespace {

using namespace filter_test;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

TEST_F(FilterTest, DISABLED_ThroughputQueuedPathAgainstPlainZlib) {
    constexpr int kRounds = 300;
    const std::string page = HtmlPage(100 * 1024);
    const double megabytes = kRounds * page.size() / 1e6;
    Settings.CompressorLevel.store(6);

    TestHost host;
    HostResponse response = Page(page);
    size_t coded = 0;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; i++) coded = host.Run(Request("gzip"), response).body.size();
    double filterSeconds = Seconds(start);
    ASSERT_TRUE(SameBytes(Decoded(host.Run(Request("gzip"), response)), page));

    std::string out(compressBound(page.size()) + 64, '\0');
    size_t plain = 0;
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; i++) {
        z_stream stream{};
        deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(page.data()));
        stream.avail_in = static_cast<uInt>(page.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
        plain = stream.total_out;
        deflateEnd(&stream);
    }
    double zlibSeconds = Seconds(start);

    printf("page %zu bytes, level 6, %d rounds\n", page.size(), kRounds);
    printf("filter Queued path (gzip, %zu bytes out): %.1f MB/s\n", coded,
           megabytes / filterSeconds);
    printf("plain zlib deflate (raw, %zu bytes out):  %.1f MB/s\n", plain, megabytes / zlibSeconds);
}

}  // namespace
