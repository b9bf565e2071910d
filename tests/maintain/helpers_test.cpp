// maintain's own helper library: bounded strings, paths, the
// "Debug" report of a missing pointer and the memory tracking.
#include <gtest/gtest.h>

#include <cstring>

#include "mhdebug.h"
#include "mhmemory.h"
#include "mhpath.h"
#include "mhstr.h"
#include "mhwindow.h"
#include "support.h"

namespace {

using testing_support::RecordingPresenter;

TEST(StringHelpers, BoundedCopyAndAppendSayWhetherTheTextFitted) {
    // Eight bytes hold seven characters and the terminator. "install" just fits; "uninstall" has
    // nine, so it is cut to "uninsta" and the result is 0.
    char buffer[8];
    EXPECT_EQ(mh::StrCopy(buffer, "install", sizeof buffer), 1);
    EXPECT_STREQ(buffer, "install");
    EXPECT_EQ(mh::StrCopy(buffer, "uninstall", sizeof buffer), 0);
    EXPECT_STREQ(buffer, "uninsta");
    EXPECT_EQ(mh::StrCopy(buffer, "/opt/", sizeof buffer), 1);
    EXPECT_EQ(mh::StrAppend(buffer, "ab", sizeof buffer), 1);
    EXPECT_STREQ(buffer, "/opt/ab");
    // "/opt/ab" already fills the seven places, so nothing is added and the old text stays
    // terminated.
    EXPECT_EQ(mh::StrAppend(buffer, "c", sizeof buffer), 0);
    EXPECT_STREQ(buffer, "/opt/ab");
    EXPECT_EQ(mh::StrLength(buffer), 7);
}

TEST(StringHelpers, FindAndCompare) {
    const char* where = nullptr;
    // The ">" stands at index 8, after "/copy" (0 to 4), the space (5) and "/a" (6 and 7).
    const char* text = "/copy /a>/b";
    EXPECT_EQ(mh::StrFind(text, ">", &where), 1);
    EXPECT_EQ(where, text + 8);
    // The search respects case, and a miss sets where to null instead of leaving the earlier hit
    // in it.
    EXPECT_EQ(mh::StrFind(text, "/COPY", &where), 0);
    EXPECT_EQ(where, nullptr);
    EXPECT_EQ(mh::StrFind(text, "", &where), 1);
    EXPECT_EQ(where, text);
    EXPECT_EQ(mh::StrCompareNoCase("UnInstall", "uninstall"), 0);
    // A text that is the beginning of another sorts before it. With a limit of 5, "UNINS000"
    // equals "unins", while "unin" differs because it ends before the fifth character.
    EXPECT_LT(mh::StrCompareNoCase("unins", "uninstall"), 0);
    EXPECT_EQ(mh::StrCompareNoCase("UNINS000", "unins", 5), 0);
    EXPECT_NE(mh::StrCompareNoCase("unin", "unins", 5), 0);
    // Only A-Z fold: 0xC9 and 0xE9 stay different.
    EXPECT_NE(mh::StrCompareNoCase("\xC9", "\xE9"), 0);
}

TEST(PointerCheck, MissingPointerIsReportedInTheDebugBoxAndRefused) {
    RecordingPresenter boxes;
    char buffer[4] = "abc";
    // MH_CHECK must stay on the very next line, because the expected message is built from this
    // number.
    int line = __LINE__ + 1;
    EXPECT_EQ(MH_CHECK(static_cast<const char*>(nullptr)), 0);
    // A missing source leaves the buffer as it was, unlike a source that is too long, which is
    // copied in part.
    EXPECT_EQ(mh::StrCopy(buffer, nullptr, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "abc");
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[0].caption, "Debug");
    EXPECT_EQ(boxes.shown[0].text,
              "Invalid pointer `static_cast<const char*>(nullptr)' @ "
              "helpers_test.cpp, Line " +
                  std::to_string(line) + "\n");
    EXPECT_EQ(boxes.shown[0].flags, UI_MB_ICONWARNING | UI_MB_TASKMODAL);
    // rfind with position 0 tests only how the text begins. The line number in mhstr.cpp is left
    // open, so edits there do not break this test.
    EXPECT_EQ(boxes.shown[1].text.rfind("Invalid pointer `src' @ mhstr.cpp, Line ", 0), 0u);
}

TEST(PathHelpers, DirectoryExistenceAndModuleDirectory) {
    char dir[mh::PATH_SIZE];
    // The directory keeps its closing slash, so a file name can be appended directly. A bare name
    // gives an empty directory and still counts as success.
    EXPECT_EQ(mh::PathDirectory("/opt/tarvex/maintain", dir, sizeof dir), 1);
    EXPECT_STREQ(dir, "/opt/tarvex/");
    EXPECT_EQ(mh::PathDirectory("maintain", dir, sizeof dir), 1);
    EXPECT_STREQ(dir, "");
    char tiny[4];
    // "/opt/tarvex/" needs 13 bytes with its terminator, so four are refused.
    EXPECT_EQ(mh::PathDirectory("/opt/tarvex/maintain", tiny, sizeof tiny), 0);

    ASSERT_EQ(mh::ModuleDirectory(dir, sizeof dir), 1);
    // Where the test program lies differs from build to build, so only the form is checked:
    // absolute and closed by a slash. FileExists accepts a directory too.
    EXPECT_EQ(dir[0], '/');
    EXPECT_EQ(dir[std::strlen(dir) - 1], '/');
    EXPECT_EQ(mh::FileExists(dir), 1);

    testing_support::TempDir temp;
    EXPECT_EQ(mh::FileExists(temp.file("install").c_str()), 0);
    // With mode 0 the file cannot be opened by an ordinary user; FileExists must still report it,
    // since it asks for presence and not for access.
    testing_support::WriteFile(temp.file("install"), "x", 0);
    EXPECT_EQ(mh::FileExists(temp.file("install").c_str()), 1);
}

TEST(Icons, EveryIconOfTheDialogIsDrawn) {
    for (int id : {106, 107, 131, 132}) {
        QPixmap image;
        ASSERT_EQ(mh::IconLoadImage(id, 32, &image), 1) << id;
        QImage pixels = image.toImage();
        int painted = 0;
        for (int y = 0; y < 32; ++y) {
            // Each comparison adds 0 or 1, so painted counts the pixels that are not fully
            // transparent, out of 32 * 32 = 1024.
            for (int x = 0; x < 32; ++x) painted += qAlpha(pixels.pixel(x, y)) > 0;
        }
        EXPECT_GT(painted, 200) << "icon " << id << " is (nearly) empty";
        EXPECT_EQ(qAlpha(pixels.pixel(0, 31)), 0) << "icon " << id << " has no transparent corner";
    }
    QPixmap none;
    EXPECT_EQ(mh::IconLoadImage(999, 32, &none), 0);
}

// TearDown reports once more, which frees blocks that a failed test left behind before the next
// one starts. boxes is still alive then, as members are destroyed after TearDown.
class MemoryTracking : public ::testing::Test {
protected:
    void SetUp() override { mh::MemInit(); }
    void TearDown() override { mh::MemReport(); }
    RecordingPresenter boxes;
};

TEST_F(MemoryTracking, NothingLeftMeansAnEmptyReport) {
    void* block = MH_ALLOC(100);
    ASSERT_NE(block, nullptr);
    // The last of the 100 bytes is read to see that the block is handed out zeroed. MH_FREE later
    // sets the caller's pointer to null.
    EXPECT_EQ(static_cast<unsigned char*>(block)[99], 0);
    EXPECT_EQ(mh::MemLiveBlocks(), 1);
    EXPECT_EQ(MH_FREE(block), 1);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(mh::MemReport(), 0);
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(MemoryTracking, BlockNotFreedIsReportedWithItsPlaceAndFreed) {
    int line = __LINE__ + 1;
    void* leaked = MH_ALLOC(16);
    ASSERT_NE(leaked, nullptr);
    EXPECT_EQ(mh::MemReport(), 1);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].caption, "Debug");
    EXPECT_EQ(boxes.shown[0].text, "Memory chunk not deallocated [helpers_test.cpp @ Line " +
                                       std::to_string(line) + "]\n");
    EXPECT_EQ(mh::MemLiveBlocks(), 0);
}

TEST_F(MemoryTracking, OverwrittenGuardIsReportedAtFree) {
    auto* block = static_cast<char*>(MH_ALLOC(10));
    ASSERT_NE(block, nullptr);
    // The data ends at index 9, so this hits the guard behind it. Damage is reported, but the
    // block is still released and no longer counted.
    block[10] = 'x';  // one byte past the caller's data
    EXPECT_EQ(MH_FREE(block), 1);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text.rfind("Memory chunk corrupt [helpers_test.cpp @ Line ", 0), 0u);
    EXPECT_EQ(mh::MemLiveBlocks(), 0);
}

TEST_F(MemoryTracking, PointersItDidNotHandOutAreRefused) {
    char notOurs[16];
    void* pointer = notOurs;
    // A foreign pointer is refused without a box and left unchanged. The single box expected below
    // comes from the null pointer.
    EXPECT_EQ(MH_FREE(pointer), 0);
    EXPECT_EQ(pointer, static_cast<void*>(notOurs));
    void* none = nullptr;
    EXPECT_EQ(MH_FREE(none), 0);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text.rfind("Invalid pointer `*address' @ ", 0), 0u);
    EXPECT_EQ(MH_ALLOC(0), nullptr);
}

}  // namespace
