// The test host's request memory: blocks are kept for the next request, yet a filter that
// relies on zeroed memory, overruns a block or uses one after its request still fails the tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "testhost.h"

namespace {

using testhost::HostRequest;
using testhost::HostResponse;
using testhost::TestHost;

DWORD PassEverything(HTTP_FILTER_CONTEXT*, DWORD, void*) {
    return SF_STATUS_REQ_NEXT_NOTIFICATION;
}

uint8_t* Take(TestHost& host, DWORD size) {
    HTTP_FILTER_CONTEXT* pfc = host.pfc();
    return static_cast<uint8_t*>(pfc->AllocMem(pfc, size, 0));
}

bool NoZeroByte(const uint8_t* data, size_t size) {
    return std::count(data, data + size, 0) == 0;
}

TEST(TestHostMemory, BlocksAreKeptForTheNextRequestAndNeverComeZeroed) {
    TestHost host(&PassEverything);
    uint8_t* first = Take(host, 4096);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(NoZeroByte(first, 4096));
    memset(first, 0, 4096);
    EXPECT_EQ(host.LiveBlocks(), 1u);

    host.Run(HostRequest{}, HostResponse{});
    EXPECT_EQ(host.LiveBlocks(), 0u);
    // A slightly smaller block comes from the kept one, filled again.
    uint8_t* again = Take(host, 4000);
    EXPECT_EQ(again, first);
    EXPECT_TRUE(NoZeroByte(again, 4000));
    // A much smaller one does not take a large block.
    EXPECT_NE(Take(host, 16), first);

    // Without checking the block comes as the last request left it.
    host.Run(HostRequest{}, HostResponse{});
    host.SetChecking(false);
    memset(Take(host, 4000), 0, 1);
    host.Run(HostRequest{}, HostResponse{});
    EXPECT_EQ(Take(host, 4000)[0], 0);
}

#if defined(__SANITIZE_ADDRESS__)
// What a faulty filter does, in a fresh host whose pool holds a block of 4,096 bytes.
DWORD ReadPastTheRawBlock(HTTP_FILTER_CONTEXT*, DWORD type, void* data) {
    if (type == SF_NOTIFY_SEND_RAW_DATA) {
        auto* raw = static_cast<HTTP_FILTER_RAW_DATA*>(data);
        volatile const char* bytes = static_cast<const char*>(raw->pvInData);
        (void)bytes[raw->cbInData];
    }
    return SF_STATUS_REQ_NEXT_NOTIFICATION;
}

TEST(TestHostMemoryDeathTest, OverrunsAndLateUsesAreCaught) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        void (*fault)();
    } cases[] = {
        {"write past a reused block",
         [] {
             TestHost host(&PassEverything);
             Take(host, 4096);
             host.Run(HostRequest{}, HostResponse{});
             volatile uint8_t* block = Take(host, 4000);
             block[4000] = 1;
         }},
        {"use after the request ended",
         [] {
             TestHost host(&PassEverything);
             volatile uint8_t* block = Take(host, 4096);
             host.Run(HostRequest{}, HostResponse{});
             block[0] = 1;
         }},
        {"read past a raw data block",
         [] {
             TestHost host(&ReadPastTheRawBlock);
             host.Run(HostRequest{}, HostResponse{});
         }},
    };
    for (const Case& c : cases) {
        // A fresh block is the C library's (its own red zone), a kept one is poisoned.
        EXPECT_DEATH(c.fault(), "AddressSanitizer: (use-after-poison|heap-buffer-overflow)")
            << c.name;
    }
}
#endif

}  // namespace
