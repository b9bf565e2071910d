// Files: change detection over a file's life, opening with retries, directory
// creation with all parents, the path form and the module and current
// directories.
#include "file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "core.h"
#include "memory.h"
#include "tracked_test_support.h"

using basalt_test::ReadFile;
using basalt_test::TrackedTest;

namespace {

class FileTest : public TrackedTest {
protected:
    // Binary mode keeps "\r\n" as written, so sizes are exact. The ASSERT leaves only this helper,
    // not the calling test.
    static void Write(const std::string& path, const std::string& text) {
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }

    // Sets the modification time to a fixed past moment, as touch would.
    static void SetModified(const std::string& path) {
        // The first entry is the access time, which UTIME_OMIT leaves alone; only the modification
        // time moves, to 1000000000 seconds and 5 nanoseconds after the epoch.
        struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 5}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
};

TEST_F(FileTest, ChangeDetectionFollowsTheFilesLife) {
    std::string path = Path("tarvex.cfg");
    std::string other = Path("other.cfg");
    Write(path, "A:1\r\n");
    Write(other, "B:2\r\n");
    FileRecord* record = nullptr;
    ASSERT_EQ(FileRecordCreate(&record), 1);
    // The steps share one record and build on each other, so their order matters. Every expected
    // result is relative to what the step before it left in the record.
    const struct {
        const char* name;
        std::function<void()> action;
        const std::string* checked;
        int changed;
    } steps[] = {
        {"first look at an existing file", [] {}, &path, 1},
        {"nothing happened", [] {}, &path, 0},
        {"read: at most the access time moves", [&] { EXPECT_FALSE(ReadFile(path).empty()); },
         &path, 0},
        {"touch: new modification time", [&] { SetModified(path); }, &path, 1},
        {"same size, new content", [&] { Write(path, "A:2\r\n"); }, &path, 1},
        {"resize", [&] { ASSERT_EQ(truncate(path.c_str(), 2), 0); }, &path, 1},
        {"mode change", [&] { ASSERT_EQ(chmod(path.c_str(), 0600), 0); }, &path, 1},
        {"still unchanged", [] {}, &path, 0},
        {"deleted", [&] { ASSERT_EQ(unlink(path.c_str()), 0); }, &path, 0},
        {"still deleted", [] {}, &path, 0},
        {"recreated", [&] { Write(path, "A:1\r\n"); }, &path, 1},
        {"another file on the same record", [] {}, &other, 1},
        {"back to the first file", [] {}, &path, 1},
    };
    // The touch puts the file's time in the past, so the rewrite that follows differs in time
    // although both contents are 5 bytes long. A deletion counts as no change, but the file's
    // return does. Asking about a different path counts as a change, and so does going back to the
    // first one, though nobody has touched it meanwhile.
    for (const auto& step : steps) {
        step.action();
        EXPECT_EQ(FileChanged(record, step.checked->c_str()), step.changed) << step.name;
    }
    EXPECT_NE(Log().find("File does not exist [" + path + "]\n"), std::string::npos);

    EXPECT_EQ(FileChanged(record, ""), 0);
    EXPECT_NE(Log().find("A filename must be specified!\n"), std::string::npos);
    // The name alone already fills FILE_PATH_SIZE, and the directory in front makes it longer
    // still.
    std::string tooLong = Path(std::string(FILE_PATH_SIZE, 'x'));
    EXPECT_EQ(FileChanged(record, tooLong.c_str()), 0) << "never checks a cut path";

    FileRecordDestroy(&record);
    EXPECT_EQ(record, nullptr);
}

TEST_F(FileTest, CreateDirectoryPathMakesEveryMissingParentInOrder) {
    std::string target = Path("a/b/c");
    ASSERT_EQ(CreateDirectoryPath(target.c_str(), 0, 1), 1);
    EXPECT_TRUE(std::filesystem::is_directory(target));
    std::string log = Log();
    // The newline in each search text keeps "a" from matching the start of the line for "a/b".
    size_t a = log.find("Create Dir = " + Path("a") + "\n");
    size_t b = log.find("Create Dir = " + Path("a/b") + "\n");
    size_t c = log.find("Create Dir = " + Path("a/b/c") + "\n");
    ASSERT_NE(a, std::string::npos) << log;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    // A missing line gives npos, the largest size_t, which would pass the comparisons above as
    // "later". Ruling it out for c also rules it out for b, since b is less than c.
    EXPECT_NE(c, std::string::npos);
    EXPECT_NE(log.find("Check dir [" + target + "]\n"), std::string::npos);

    // Already there: nothing to do.
    EXPECT_EQ(CreateDirectoryPath(target.c_str(), 0, 0), 1);
    // An empty path names nothing to create and counts as success.
    EXPECT_EQ(CreateDirectoryPath("", 0, 0), 1);
}

TEST_F(FileTest, CreateDirectoryPathTakesBothSeparatorsAndCanSkipAFileName) {
    std::string file = Path("x\\y/file.txt");
    // With 1 as the second argument the last part is taken as a file name: x and x/y are made, and
    // file.txt is not.
    ASSERT_EQ(CreateDirectoryPath(file.c_str(), 1, 0), 1);
    EXPECT_TRUE(std::filesystem::is_directory(Path("x/y")));
    EXPECT_FALSE(std::filesystem::exists(Path("x/y/file.txt")));
    // The umask can only be read by setting it, so it is set to 0 and put back at once.
    mode_t mask = umask(0);
    umask(mask);
    struct stat st;
    ASSERT_EQ(stat(Path("x/y").c_str(), &st), 0);
    // The umask still applies to the requested 0755: a mask of 022 leaves 0755, and 077 leaves
    // 0700.
    EXPECT_EQ(st.st_mode & 0777, 0755u & ~mask);
}

TEST_F(FileTest, CreateDirectoryPathFailsWhereAFileStandsInTheWay) {
    Write(Path("plain"), "x");
    std::string target = Path("plain/sub");
    EXPECT_EQ(CreateDirectoryPath(target.c_str(), 0, 0), 0);
    // The file also blocks the path when it is the target itself: existing is not enough, it has
    // to be a directory.
    EXPECT_EQ(CreateDirectoryPath(Path("plain").c_str(), 0, 0), 0);
    EXPECT_NE(Log().find("Unable to create ["), std::string::npos);
}

TEST_F(FileTest, NormalisePathGivesOneSeparatorFormAndEnding) {
    const struct {
        const char* name;
        const char* path;
        // Capacity passed to the call, counting the terminator. "abc" with a slash needs 3 + 1 + 1
        // = 5, so 5 succeeds, while 4 fails and leaves the text as it was.
        int size;
        int trailing;
        int result;
        const char* expected;
    } cases[] = {
        {"backslashes turned, slash added", "\\x\\y", 16, 1, 1, "/x/y/"},
        {"trailing slash removed", "/x/", 16, 0, 1, "/x"},
        {"mixed separators", "a\\b/c\\", 16, 0, 1, "a/b/c"},
        {"several trailing slashes become one", "/x//\\", 16, 1, 1, "/x/"},
        {"already ending in one", "/x/", 16, 1, 1, "/x/"},
        {"root stays", "/", 16, 0, 1, "/"},
        {"empty stays empty", "", 16, 1, 1, ""},
        {"exactly enough room", "abc", 5, 1, 1, "abc/"},
        {"no room for the slash", "abc", 4, 1, 0, "abc"},
    };
    for (const auto& c : cases) {
        // NormalisePath works in place, so each path is copied into a writable buffer. That buffer
        // is larger than any size passed, so only the stated size limits the call.
        char buffer[32];
        snprintf(buffer, sizeof(buffer), "%s", c.path);
        EXPECT_EQ(NormalisePath(buffer, c.size, c.trailing), c.result) << c.name;
        EXPECT_STREQ(buffer, c.expected) << c.name;
    }
}

TEST_F(FileTest, ModuleDirectoryNamesTheProgramOrTheSharedObject) {
    char buffer[PATH_MAX];
    ASSERT_EQ(ModuleDirectory(nullptr, buffer, sizeof(buffer)), 1);
    std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    // The slash is kept by the + 1: "/a/b/prog" becomes "/a/b/".
    EXPECT_EQ(std::string(buffer), program.substr(0, program.rfind('/') + 1));

    // An address inside the C library gives the library's directory.
    ASSERT_EQ(ModuleDirectory(reinterpret_cast<const void*>(&fopen), buffer, sizeof(buffer)), 1);
    EXPECT_EQ(buffer[strlen(buffer) - 1], '/');
    EXPECT_TRUE(std::filesystem::exists(std::string(buffer) + "libc.so.6")) << buffer;

    // Filled beforehand, so the empty string afterwards shows that a failed call clears the buffer
    // instead of leaving old or cut text.
    char small[4] = "xyz";
    EXPECT_EQ(ModuleDirectory(nullptr, small, sizeof(small)), 0);
    EXPECT_STREQ(small, "");
}

TEST_F(FileTest, CurrentDirectoryEndsInOneSlash) {
    char saved[PATH_MAX];
    // The current directory belongs to the whole process, so it is saved here and restored before
    // the results are checked. A failed EXPECT then can't leave later tests in another directory.
    ASSERT_NE(getcwd(saved, sizeof(saved)), nullptr);
    std::string dir = Path("cwd");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    char buffer[PATH_MAX];
    int result = CurrentDirectory(buffer, sizeof(buffer));
    char small[4] = "xyz";
    int smallResult = CurrentDirectory(small, sizeof(small));
    // The root already ends in a slash, so the result must be "/" and not "//".
    ASSERT_EQ(chdir("/"), 0);
    char root[8];
    int rootResult = CurrentDirectory(root, sizeof(root));
    ASSERT_EQ(chdir(saved), 0);

    EXPECT_EQ(result, 1);
    // getcwd reports a path with symbolic links resolved, so the expected one has to be made
    // canonical before comparing.
    EXPECT_EQ(std::string(buffer), std::filesystem::canonical(dir).string() + "/");
    EXPECT_EQ(smallResult, 0);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(rootResult, 1);
    EXPECT_STREQ(root, "/");
}

TEST_F(FileTest, FileExistsForFilesAndDirectories) {
    // The file is empty, so existence must not depend on its size.
    Write(Path("here"), "");
    EXPECT_EQ(FileExists(Path("here").c_str()), 1);
    EXPECT_EQ(FileExists(dir_.c_str()), 1);
    EXPECT_EQ(FileExists(Path("gone").c_str()), 0);
}

// A file nobody may write is read-only, even for the superuser: every mode
// that writes refuses it at once, reading alone is allowed.
TEST_F(FileTest, OpenFileRetryRefusesToWriteAReadOnlyFile) {
    std::string path = Path("locked.cfg");
    Write(path, "A:1\r\n");
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    FILE* file = nullptr;
    // The three modes reach writing in different ways: truncating, appending and updating in
    // place. None may leave a stream behind, and errno must still hold the reason after the call
    // returns.
    for (const char* mode : {"wb", "a", "rb+"}) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(OpenFileRetry(&file, path.c_str(), mode), 0) << mode;
        EXPECT_EQ(file, nullptr) << mode;
        EXPECT_EQ(errno, EACCES) << mode;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000))
            << mode << ": waiting would not change it";
    }
    // A plain "wb" open would truncate the file, so the refusal has to come before the file is
    // opened that way.
    EXPECT_EQ(ReadFile(path), "A:1\r\n") << "the refused writes did not empty the file";
    ASSERT_EQ(OpenFileRetry(&file, path.c_str(), "rb"), 1) << "reading alone is allowed";
    fclose(file);
}

TEST_F(FileTest, OpenFileRetryCreatesDirectoriesOnlyForWriting) {
    FILE* file = nullptr;
    std::string nested = Path("new/dir/file.txt");
    // A failed read must leave the disk untouched, down to the first missing parent. The same path
    // opened with "wb" then has to create both directories.
    EXPECT_EQ(OpenFileRetry(&file, nested.c_str(), "rb"), 0);
    EXPECT_FALSE(std::filesystem::exists(Path("new")));

    ASSERT_EQ(OpenFileRetry(&file, nested.c_str(), "wb"), 1);
    fputs("x", file);
    fclose(file);
    EXPECT_EQ(ReadFile(nested), "x");

    // A plain file stands where a directory would be needed, so no number of retries could make
    // this open succeed.
    Write(Path("blocker"), "");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(OpenFileRetry(&file, Path("blocker/file.txt").c_str(), "wb"), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500))
        << "a directory that cannot be made gives up at once";

    // Nor is a directory where the file belongs worth waiting for.
    start = std::chrono::steady_clock::now();
    // The directory exists and only the final open can fail. EISDIR has to reach the caller,
    // within a second.
    EXPECT_EQ(OpenFileRetry(&file, dir_.c_str(), "a"), 0);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    // A name without a separator has no parent to look at or create; the missing file is still an
    // ordinary failure.
    EXPECT_EQ(OpenFileRetry(&file, "no-directory-part.txt", "rb"), 0);
}

}  // namespace
