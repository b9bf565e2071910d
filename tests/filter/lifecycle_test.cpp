// Start-up, dispatch and shutdown of the filter library.
#include <dlfcn.h>

#include <cstdio>
#include <fstream>

#include "filter_fixture.h"
#include "selfcheck.h"

namespace {

using namespace filter_test;

TEST_F(FilterTest, VersionRecordRegistersTheFourNotifications) {
    EXPECT_EQ(version_.dwFilterVersion, 0x00040000u);
    EXPECT_EQ(version_.dwFlags, 0x000844C0u);
    EXPECT_STREQ(version_.lpszFilterDesc, "Quorlane Tarvex Filter (v2.02)");
}

TEST_F(FilterTest, DefaultsCompressHtmlAndLeaveImagesAlone) {
    TestHost host;
    std::string page = HtmlPage(5000);
    Exchange html = host.Run(Request(), Page(page));
    EXPECT_EQ(html.Get("Content-Encoding"), "gzip");
    EXPECT_TRUE(SameBytes(Decoded(html), page));

    HostResponse image = Page(page);
    image.headers = {{"Content-Type", "image/gif"}};
    Exchange gif = host.Run(Request(), image);
    EXPECT_FALSE(gif.Has("Content-Encoding"));
    EXPECT_TRUE(SameBytes(gif.body, page));
    ExpectCountersBalanced();
}

}  // namespace
