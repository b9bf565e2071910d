// Keyword data file: the line syntax, exact write-then-read round trips,
// keyword lookup, list editing, cloning, opening with retries and inputs far
// beyond a normal configuration file.
#include "datafile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core.h"
#include "memory.h"
#include "tracked_test_support.h"

using basalt_test::Literal;
using basalt_test::ReadFile;
using basalt_test::TrackedTest;
using testing::ExitedWithCode;

namespace {

// One parsed entry as plain values. The strings are copies, so a list taken before a data file is
// changed or destroyed can still be compared afterwards.
struct Entry {
    std::string keyword;
    std::string value;
    int quoted;
    // Compares all three members, so a value that comes back with the wrong quoted flag counts as
    // different.
    bool operator==(const Entry&) const = default;
};

// googletest prints a failing list through this; PrintToString shows line ends, TABs and other
// control characters as escapes.
std::ostream& operator<<(std::ostream& out, const Entry& e) {
    return out << "{" << testing::PrintToString(e.keyword) << ", "
               << testing::PrintToString(e.value) << ", " << e.quoted << "}";
}

// The parser files a section heading under this keyword, with the text between the brackets as the
// value.
const std::string SECTION = "DELIM-SECTION";

// Gives each test an empty data file and checks at the end that its memory pool left no complaint
// in the log.
class DataFileTest : public TrackedTest {
protected:
    void SetUp() override {
        TrackedTest::SetUp();
        ASSERT_EQ(DataFileCreate(&df_), 1);
        DataFileSetMultiple(df_, 1);
        DataFileSetOrder(df_, 2);
    }

    void TearDown() override {
        // A test may have destroyed the data file itself; DataFileDestroy sets the pointer to
        // null, which is what is tested here.
        if (df_ != nullptr) DataFileDestroy(&df_);
        // Comes after the destroy, so a complaint about pool memory made then is already in the
        // log.
        EXPECT_EQ(Log().find("Not all pool memory"), std::string::npos);
        TrackedTest::TearDown();
    }

    // Parses text (which may hold NUL bytes) the way DataFileRead does.
    static void Parse(DataFile* df, const std::string& text) {
        // The text is copied into a buffer from the data file's own pool because DataFileParse
        // ends the process for any other memory. One additional byte leaves room for the
        // terminator, so a text of 3 bytes takes 4.
        char* buffer = nullptr;
        DataFileAllocBuffer(df, &buffer, static_cast<int32_t>(text.size()) + 1);
        // memcpy and not strcpy, since a test text may hold a NUL in the middle.
        memcpy(buffer, text.data(), text.size());
        ASSERT_EQ(DataFileParse(df, buffer, static_cast<int>(text.size())), 1);
    }

    // Walks the list from DataFileFirst through DataFileNext until one returns 0, and copies every
    // entry. On the way it checks the stored lengths against the strings, so each test that calls
    // it covers them too.
    static std::vector<Entry> Entries(DataFile* df) {
        std::vector<Entry> entries;
        DataFileEntry* e = nullptr;
        for (int more = DataFileFirst(df, &e); more; more = DataFileNext(df, e, &e)) {
            const char* keyword = nullptr;
            const char* value = nullptr;
            DataFileGetEntry(df, e, &keyword, &value);
            EXPECT_EQ(static_cast<int>(strlen(keyword)), e->keywordLength);
            EXPECT_EQ(static_cast<int>(strlen(value)), e->valueLength);
            entries.push_back({keyword, value, e->quoted});
        }
        return entries;
    }

    // Writes df while files may grow to 4096 bytes only (a limit that stops the superuser too):
    // the write's result, and its errno in *error.
    static int WriteUnderSizeLimit(DataFile* df, int* error) {
        rlimit limit;
        getrlimit(RLIMIT_FSIZE, &limit);
        // Only the soft limit is lowered; the hard limit stays, so the old value can be set again
        // afterwards.
        rlimit small = limit;
        small.rlim_cur = 4096;
        // Growing a file past the limit raises SIGXFSZ, which by default ends the process.
        // Ignored, it lets the write fail with an errno.
        auto previous = signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &small);
        int result = DataFileWrite(df);
        *error = errno;
        // errno is saved before this, because restoring the limit and the signal could overwrite
        // it.
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, previous);
        return result;
    }

    static void WriteRaw(const std::string& path, const std::string& text) {
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }

    DataFile* df_ = nullptr;
};

// An unquoted value ends at a line end, at '#' or at 0xE9, and loses the blanks around it. After
// 0xE9 or a closing quote the rest is read as a new line, so "Key:caf\xE9 B:2" gives "caf" and
// then B. An empty value is kept before a line end but drops the entry at the very end of the
// text. Inside quotes only a quote that is not escaped ends the value.
TEST_F(DataFileTest, ParsesTheLineSyntax) {
    const struct {
        const char* name;
        // A std::string, not a pointer, so the row with a NUL can carry all its 11 bytes: five,
        // the NUL and five more.
        std::string text;
        std::vector<Entry> expected;
    } cases[] = {
        {"plain", "Key:Value\r\n", {{"Key", "Value", 0}}},
        {"blanks around the colon and at both ends", "  Key : Value  \r\n", {{"Key", "Value", 0}}},
        {"blanks after the colon", "Key:   Value", {{"Key", "Value", 0}}},
        {"TABs work like blanks", "\tKey\t:\tValue\t\r\n", {{"Key", "Value", 0}}},
        {"blanks inside keyword and value kept",
         "Compressor Level : a  b\n",
         {{"Compressor Level", "a  b", 0}}},
        {"quoted value with escapes", "Key:\"a \\\"b\\\" c\"", {{"Key", "a \"b\" c", 1}}},
        {"two backslashes give one", "Key:\"x\\\\y\\\\\"", {{"Key", "x\\y\\", 1}}},
        {"quoted value keeps blanks, TAB and '#'", "Key:\" a\t# b \"\n", {{"Key", " a\t# b ", 1}}},
        {"quoted value spans line ends",
         "Key:\"one\r\ntwo\"\r\nNext:1",
         {{"Key", "one\r\ntwo", 1}, {"Next", "1", 0}}},
        {"text after the closing quote is a new line",
         "Key:\"v\" B:2\r\nC:3",
         {{"Key", "v", 1}, {"B", "2", 0}, {"C", "3", 0}}},
        {"unterminated quote runs to the end", "Key:\"abc\r\nX:1", {{"Key", "abc\r\nX:1", 1}}},
        {"escape as the last byte", "Key:\"abc\\", {{"Key", "abc", 1}}},
        {"comment after the value", "Key:abc # note: 1\r\nB:2", {{"Key", "abc", 0}, {"B", "2", 0}}},
        {"number sign right after the value",
         "Key:abc#x: 1\r\nB:2",
         {{"Key", "abc", 0}, {"B", "2", 0}}},
        {"value beginning with '#'", "Key:#x: 1\r\nB:2", {{"Key", "", 0}, {"B", "2", 0}}},
        {"value beginning with blanks and '#'",
         "Key:   # x: 1\r\nB:2",
         {{"Key", "", 0}, {"B", "2", 0}}},
        {"empty value before a line end", "Key:\r\nB:2", {{"Key", "", 0}, {"B", "2", 0}}},
        {"empty value at the end of the text", "A:1\r\nKey:", {{"A", "1", 0}}},
        {"only blanks at the end of the text", "A:1\nKey:   ", {{"A", "1", 0}}},
        {"line without a colon", "just words\r\nA:1", {{"A", "1", 0}}},
        {"comment line", "# Compressor:9\r\nA:1", {{"A", "1", 0}}},
        {"section", "[General]\r\nA:1", {{SECTION, "General", 0}, {"A", "1", 0}}},
        {"section without its bracket",
         "[General\r\nA:1",
         {{SECTION, "General", 0}, {"A", "1", 0}}},
        {"text after a section is a new line", "[S] A:1", {{SECTION, "S", 0}, {"A", "1", 0}}},
        {"0xE9 ends an unquoted value", "Key:caf\xE9 B:2\r\n", {{"Key", "caf", 0}, {"B", "2", 0}}},
        {"0xE9 stays inside a quoted value", "Key:\"caf\xE9\"", {{"Key", "caf\xE9", 1}}},
        {"0xE9 does not end a comment", "# caf\xE9 B:2\r\nA:1", {{"A", "1", 0}}},
        {"repeated keywords all kept in order",
         "A:1\r\nB:x\r\nA:2",
         {{"A", "1", 0}, {"B", "x", 0}, {"A", "2", 0}}},
        {"CR line ends", "A:1\rB:2\r", {{"A", "1", 0}, {"B", "2", 0}}},
        {"LF line ends", "A:1\nB:2\n", {{"A", "1", 0}, {"B", "2", 0}}},
        {"quoted keyword holds the separator", "\" Key: x \":1", {{" Key: x ", "1", 0}}},
        {"empty keyword", ":v", {{"", "v", 0}}},
        {"NUL ends the text", std::string("A:1\r\n\0B:2\r\n", 11), {{"A", "1", 0}}},
        {"empty text", "", {}},
    };
    for (const auto& c : cases) {
        // One data file serves all rows, so the entries of the row before must go first.
        DataFileClear(df_);
        Parse(df_, c.text);
        EXPECT_EQ(Entries(df_), c.expected) << c.name;
    }
}

TEST_F(DataFileTest, WritesQuotedEntriesInTheFileFormat) {
    std::string path = Path("tarvex.cfg");
    DataFileAddCopy(df_, "CompressorEnabled", "1", 1);
    DataFileAddCopy(df_, "AllowMIME", "text/*", 1);
    DataFileAddCopy(df_, "Key", "a \"b\" c\\", 1);
    DataFileAddCopy(df_, "Plain", "v", 0);
    // The expected file lacks this entry: a comment entry may be in the list but is skipped when
    // writing.
    DataFileAdd(df_, "DELIM-COMMENT", "never written", 0);
    // The counterpart of parsing: this entry is written as "[General]" and not as keyword and
    // value.
    DataFileAddCopy(df_, SECTION.c_str(), "General", 0);
    ASSERT_EQ(DataFileWriteAs(df_, path.c_str()), 1);
    EXPECT_EQ(ReadFile(path),
              "CompressorEnabled:\"1\"\r\n"
              "AllowMIME:\"text/*\"\r\n"
              "Key:\"a \\\"b\\\" c\\\\\"\r\n"
              "Plain:v\r\n"
              "[General]\r\n");
}

// Everything read from a file, and everything added quoted, reads back as it
// was written: keywords, values, quoted flags and order.
TEST_F(DataFileTest, WrittenFileReadsBackExactly) {
    std::string path = Path("round.cfg");
    // Mixes all three line ends, quoted keywords, TABs, an empty value and a repeated keyword in
    // one file.
    WriteRaw(path,
             "# settings\r\n"
             "[General]\n"
             "Compressor Level : 5\r"
             "Key:\"a \\\"b\\\" c\"\r\n"
             "Empty:\r\n"
             "\" lead: colon \":x\r\n"
             "\"q\\\"k\":y\r\n"
             "Multi:\"one\r\ntwo\"\r\n"
             "Tab\t:\t\"a\tb\"\r\n"
             "High:\"caf\xE9\"\r\n"
             "A:1\r\nA:2\r\n");
    ASSERT_EQ(DataFileRead(df_, path.c_str()), 1);
    std::vector<Entry> read = Entries(df_);
    // The comment line gives no entry; the section does, and so do both lines for A.
    ASSERT_EQ(read.size(), 11u);

    // Holds the characters that the line syntax treats specially: quote, backslash, blank, TAB,
    // '#', brackets, colon, line end and 0xE9. The blank at the end would be lost without quotes.
    DataFileAddCopy(df_, "Added", "\"\\ \t#[x]: \r\n\xE9 ", 1);
    DataFileAddCopy(df_, "AddedEmpty", "", 1);
    // Taken again so that the two added entries belong to the expected list.
    read = Entries(df_);

    std::string copy = Path("sub/dir/copy.cfg");
    ASSERT_EQ(DataFileWriteAs(df_, copy.c_str()), 1) << "missing directories are created";
    DataFile* again = nullptr;
    DataFileCreate(&again);
    ASSERT_EQ(DataFileRead(again, copy.c_str()), 1);
    EXPECT_EQ(Entries(again), read);

    // Writing what was read gives the same bytes again.
    std::string copy2 = Path("copy2.cfg");
    // Compared with the first copy and not with the hand-written source, whose line ends and
    // spacing the first write has already made uniform.
    ASSERT_EQ(DataFileWriteAs(again, copy2.c_str()), 1);
    EXPECT_EQ(ReadFile(copy2), ReadFile(copy));
    DataFileDestroy(&again);
    EXPECT_EQ(again, nullptr);
}

// The names in the test's directory.
std::vector<std::string> DirectoryNames(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives no fixed order, so the names are sorted to be comparable with a
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

// A write that fails half-way (here: the file size limit, which stops the superuser too) leaves
// the old file as it was and no new file behind; a write that succeeds keeps its permissions.
TEST_F(DataFileTest, FailedWriteLeavesTheOldFileUntouched) {
    const std::string path = Path("tarvex.cfg");
    DataFileAddCopy(df_, "CompressorLevel", "5", 1);
    ASSERT_EQ(DataFileWriteAs(df_, path.c_str()), 1);
    // Set by hand so that the mode check after the later write has something definite to find.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    const std::string old = ReadFile(path);

    // Makes the text far larger than the 4096 bytes the helper allows, so the write is bound to
    // stop part-way.
    DataFileAddCopy(df_, "Large", std::string(100000, 'v').c_str(), 1);
    int error = 0;
    EXPECT_EQ(WriteUnderSizeLimit(df_, &error), 0);
    // EXPECT_TRUE with a size, because EXPECT_EQ would print both texts in full on a failure.
    EXPECT_TRUE(ReadFile(path) == old) << ReadFile(path).size() << " bytes";
    // debug.log is the library's own log; a third name would be a temporary file left behind.
    EXPECT_EQ(DirectoryNames(dir_), (std::vector<std::string>{"debug.log", "tarvex.cfg"}));

    // The same entries go through without the limit, so the earlier failure came from the limit
    // and not from the data.
    ASSERT_EQ(DataFileWrite(df_), 1);
    EXPECT_GT(ReadFile(path).size(), 100000u);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask keeps the permission bits and leaves out the file type that st_mode also holds.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(DirectoryNames(dir_), (std::vector<std::string>{"debug.log", "tarvex.cfg"}));
}

// A reader that opens the file while it is being rewritten sees the old or the new content,
// never an empty or half-written file.
TEST_F(DataFileTest, ReaderNeverSeesAHalfWrittenFile) {
    const std::string path = Path("tarvex.cfg");
    DataFile* other = nullptr;
    DataFileCreate(&other);
    // Two lengths and two letters, so a cut or mixed text can equal neither complete version.
    DataFileAddCopy(df_, "Value", std::string(50000, 'a').c_str(), 1);
    DataFileAddCopy(other, "Value", std::string(80000, 'b').c_str(), 1);
    ASSERT_EQ(DataFileWriteAs(df_, path.c_str()), 1);
    ASSERT_EQ(DataFileSetPath(other, path.c_str()), 1);
    // Both complete texts are recorded before the reader starts; from then on anything else it
    // sees counts as torn.
    const std::string first = ReadFile(path);
    ASSERT_EQ(DataFileWrite(other), 1);
    const std::string second = ReadFile(path);

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            std::string text = ReadFile(path);
            if (text != first && text != second) torn++;
        }
    });
    // Even rounds write the 'a' text and odd rounds the 'b' text, so every rewrite changes the
    // content and the length.
    for (int i = 0; i < 100; i++) ASSERT_EQ(DataFileWrite(i % 2 ? other : df_), 1);
    done = true;
    reader.join();
    DataFileDestroy(&other);
    EXPECT_EQ(torn.load(), 0);
}

// An installation directory only the superuser may write, holding a file a user may write.
class InPlaceTest : public DataFileTest {
protected:
    void SetUp() override {
        DataFileTest::SetUp();
        directory_ = Path("install");
        path_ = directory_ + "/tarvex.cfg";
        // mkdtemp creates the directory with mode 0700; without this the unprivileged user could
        // not even pass through it to the file.
        ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
        ASSERT_TRUE(std::filesystem::create_directory(directory_));
        // chmod sets the mode whatever the umask is. Others may enter the directory but not create
        // files in it.
        ASSERT_EQ(chmod(directory_.c_str(), 0755), 0);
        WriteRaw(path_, "Old:\"1\"\r\n");
        // Writable for everyone, so the file can be changed although its directory refuses new
        // files.
        ASSERT_EQ(chmod(path_.c_str(), 0666), 0);
        ASSERT_EQ(DataFileSetPath(df_, path_.c_str()), 1);
    }
    std::string directory_;
    std::string path_;
};

// Where the directory takes no new file, the file itself is rewritten; where the file may not
// be written either, or the disk has no room, nothing changes and errno tells why.
TEST_F(InPlaceTest, WritesTheFileItselfWhereTheDirectoryTakesNoNewFile) {
    // The inode number is noted now: replacing the file by a rename would change it, while writing
    // in place keeps it.
    struct stat before;
    ASSERT_EQ(stat(path_.c_str(), &before), 0);
    DataFileAddCopy(df_, "CompressorLevel", "5", 1);
    DataFileAddCopy(df_, "LogDirectory", "/var/log/caf\xE9/", 1);
    {
        // The block limits the change of user to the write; the checks after it run as the
        // superuser again.
        basalt_test::AsUnprivilegedUser user(Path("debug.log"));
        // Proves the setting first. If a new file could be created here, the write might take the
        // ordinary way through a temporary file and the test would show nothing.
        ASSERT_EQ(open((directory_ + "/probe").c_str(), O_CREAT | O_WRONLY, 0644), -1)
            << "the directory must refuse a new file";
        EXPECT_EQ(DataFileWrite(df_), 1) << strerror(errno);
    }
    EXPECT_EQ(ReadFile(path_), "CompressorLevel:\"5\"\r\nLogDirectory:\"/var/log/caf\xE9/\"\r\n");
    struct stat after;
    ASSERT_EQ(stat(path_.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, written in place";
    EXPECT_EQ(after.st_mode & 07777, 0666u);
    EXPECT_EQ(DirectoryNames(directory_), (std::vector<std::string>{"tarvex.cfg"}));
    EXPECT_NE(Log().find("writing it in place"), std::string::npos);

    // A shorter text leaves nothing of the longer one behind.
    DataFileClear(df_);
    DataFileSetPath(df_, path_.c_str());
    DataFileAddCopy(df_, "A", "1", 1);
    {
        basalt_test::AsUnprivilegedUser user(Path("debug.log"));
        EXPECT_EQ(DataFileWrite(df_), 1);
    }
    // The file held two longer lines before, so bytes left behind them would show up here.
    EXPECT_EQ(ReadFile(path_), "A:\"1\"\r\n");

    // No room: the file's room is reserved before a byte changes (here the file size limit
    // stands in for a full disk).
    DataFileAddCopy(df_, "Large", std::string(100000, 'v').c_str(), 1);
    int result = 0, error = 0;
    {
        basalt_test::AsUnprivilegedUser user(Path("debug.log"));
        result = WriteUnderSizeLimit(df_, &error);
    }
    EXPECT_EQ(result, 0);
    // EFBIG is the errno for growing past the size limit. The file below is unchanged, so the
    // refusal came before anything was overwritten.
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(ReadFile(path_), "A:\"1\"\r\n");

    // Neither the directory nor the file may be written.
    ASSERT_EQ(chmod(path_.c_str(), 0644), 0);
    {
        // Mode 0644 leaves writing to the owner, the superuser, so this user can now change
        // neither the directory nor the file.
        basalt_test::AsUnprivilegedUser user(Path("debug.log"));
        EXPECT_EQ(DataFileWrite(df_), 0);
        // Callers learn the reason from errno, so it has to survive the clean-up and logging done
        // after the failure.
        EXPECT_EQ(errno, EACCES);
    }
    EXPECT_EQ(ReadFile(path_), "A:\"1\"\r\n");
    EXPECT_EQ(DirectoryNames(directory_), (std::vector<std::string>{"tarvex.cfg"}));

    // A directory that cannot be made: a file stands in its way.
    ASSERT_EQ(DataFileSetPath(df_, (path_ + "/sub/x.cfg").c_str()), 1);
    // The path treats the regular file tarvex.cfg as a directory, so making "sub" below it fails
    // with ENOTDIR, here even for the superuser.
    EXPECT_EQ(DataFileWrite(df_), 0);
    EXPECT_EQ(errno, ENOTDIR);
}

// A reader (DataFileRead, as the filter's monitor reads) never takes in a file while it is
// being rewritten in place: it finds the old entries or the new ones, whole.
TEST_F(InPlaceTest, ReaderNeverTakesInAPartialInPlaceWrite) {
    DataFile* other = nullptr;
    DataFileCreate(&other);
    DataFileSetPath(other, path_.c_str());
    // Far larger than in the test above, so each write in place takes longer and the reader has a
    // better chance to meet it. The "End" entry comes last and names the letter, which shows
    // whether the whole text arrived.
    DataFileAddCopy(df_, "Value", std::string(300000, 'a').c_str(), 1);
    DataFileAddCopy(df_, "End", "a", 1);
    DataFileAddCopy(other, "Value", std::string(500000, 'b').c_str(), 1);
    DataFileAddCopy(other, "End", "b", 1);
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, torn{0};
    std::thread reader([&] {
        DataFile* seen = nullptr;
        DataFileCreate(&seen);
        while (!done.load()) {
            // A read that fails while the file is being written is allowed and simply tried again;
            // only entries delivered as a success are judged.
            if (!DataFileRead(seen, path_.c_str())) continue;
            std::vector<Entry> entries = Entries(seen);
            reads++;
            // The content from SetUp, seen when a read comes before the first write.
            if (entries.size() == 1 && entries[0].keyword == "Old") continue;
            // "End" tells which version to expect: "a" needs exactly 300000 letters 'a' and "b"
            // 500000 letters 'b'. The size checks come first, so no element is read that is not
            // there.
            bool whole = entries.size() == 2 && entries[1].value.size() == 1 &&
                         entries[0].value == std::string(entries[1].value == "a" ? 300000 : 500000,
                                                         entries[1].value[0]);
            if (!whole) torn++;
        }
        DataFileDestroy(&seen);
    });
    {
        // setfsuid changes the calling thread only, so the reader started above keeps reading as
        // the superuser.
        basalt_test::AsUnprivilegedUser user(Path("debug.log"));
        for (int i = 0; i < 60; i++) ASSERT_EQ(DataFileWrite(i % 2 ? other : df_), 1);
    }
    done = true;
    reader.join();
    DataFileDestroy(&other);
    // Without one successful read the torn count would be 0 for the wrong reason.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
    EXPECT_EQ(DirectoryNames(directory_), (std::vector<std::string>{"tarvex.cfg"}));
}

TEST_F(DataFileTest, FindIgnoresBlanksAndCaseAndReturnsTheFirst) {
    // Two of the keywords are equal once blanks and case are ignored; the rows expect 5, from the
    // first, and never 9.
    Parse(df_,
          "Compressor Level:5\r\n"
          "Other:1\r\n"
          "COMPRESSORLEVEL:9\r\n"
          "[Section]\r\n");
    const struct {
        const char* name;
        const char* keyword;
        const char* value;  // NULL: not found
    } cases[] = {
        {"lower case without blank", "compressorlevel", "5"},
        {"blanks anywhere", "  compressor   LEVEL ", "5"},
        {"TAB as a blank", "Compressor\tLevel", "5"},
        {"another keyword", "other", "1"},
        {"longer keyword", "compressorlevels", nullptr},
        {"prefix only", "compressor", nullptr},
        {"sections are entries too", "delim-section", "Section"},
        {"empty keyword", "", nullptr},
    };
    for (const auto& c : cases) {
        // A non-null start value shows that a failed search sets the pointer to null and does not
        // just leave it alone.
        DataFileEntry* entry = reinterpret_cast<DataFileEntry*>(1);
        int found = DataFileFind(df_, c.keyword, &entry);
        EXPECT_EQ(found, c.value != nullptr ? 1 : 0) << c.name;
        if (c.value == nullptr) {
            EXPECT_EQ(entry, nullptr) << c.name;
        } else if (entry != nullptr) {
            EXPECT_STREQ(entry->value, c.value) << c.name;
        }
    }
}

TEST_F(DataFileTest, KeywordsAreToldApartByTheirFirst78Characters) {
    // As long as the compared part of a keyword, so whatever follows these 78 letters plays no
    // part in a search.
    std::string base(78, 'k');
    DataFileAddCopy(df_, (base + "first").c_str(), "1", 1);
    DataFileAddCopy(df_, std::string(77, 'k').c_str(), "2", 1);
    DataFileEntry* entry = nullptr;
    // "first" and "other" lie beyond the 78th character, so the search finds the entry under a
    // keyword it does not spell exactly.
    ASSERT_EQ(DataFileFind(df_, (base + "other").c_str(), &entry), 1);
    EXPECT_STREQ(entry->value, "1");
    // One letter shorter is a different keyword, so this must find the second entry and not the
    // longer first one.
    ASSERT_EQ(DataFileFind(df_, std::string(77, 'K').c_str(), &entry), 1);
    EXPECT_STREQ(entry->value, "2");
    EXPECT_EQ(entry->keyLength, 77);
}

TEST_F(DataFileTest, RemoveUnlinksAndLaterEntriesStillGoToTheEnd) {
    Parse(df_, "A:1\nB:2\nC:3\n");
    DataFileEntry* b = nullptr;
    DataFileEntry* c = nullptr;
    DataFileFind(df_, "B", &b);
    DataFileFind(df_, "C", &c);
    // The last entry goes first and then the new last one. The end of the list has to move back to
    // A each time, or D would be attached to an entry that is no longer linked.
    EXPECT_EQ(DataFileRemove(df_, c), 1);
    EXPECT_EQ(DataFileRemove(df_, b), 1);
    DataFileAddCopy(df_, "D", "4", 0);
    EXPECT_EQ(Entries(df_), (std::vector<Entry>{{"A", "1", 0}, {"D", "4", 0}}));

    DataFileEntry* a = nullptr;
    DataFileFirst(df_, &a);
    // Removing the first entry moves the start of the list to D; a second removal of the same
    // entry is refused with 0.
    EXPECT_EQ(DataFileRemove(df_, a), 1);
    EXPECT_EQ(DataFileRemove(df_, a), 0) << "no longer in the list";
    EXPECT_EQ(Entries(df_), (std::vector<Entry>{{"D", "4", 0}}));
    DataFileEntry* d = nullptr;
    DataFileFirst(df_, &d);
    // With its only entry gone, the list has to forget both start and end, which adding E
    // afterwards puts to the test.
    DataFileRemove(df_, d);
    DataFileEntry* none = nullptr;
    EXPECT_EQ(DataFileFirst(df_, &none), 0);
    EXPECT_EQ(none, nullptr);
    DataFileAddCopy(df_, "E", "5", 0);
    EXPECT_EQ(Entries(df_), (std::vector<Entry>{{"E", "5", 0}}));
}

TEST_F(DataFileTest, CloneCopiesPathAndEntriesAndOutlivesTheSource) {
    std::string path = Path("src.cfg");
    WriteRaw(path, "[S]\r\nA:\"x y\"\r\nB:2\r\n");
    ASSERT_EQ(DataFileRead(df_, path.c_str()), 1);
    std::vector<Entry> expected = Entries(df_);
    DataFile* copy = nullptr;
    DataFileCreate(&copy);
    // Must be gone after cloning: the copy takes over the source's entries in place of its own and
    // does not add to them.
    DataFileAddCopy(copy, "Old", "gone", 0);
    ASSERT_EQ(DataFileClone(copy, df_), 1);
    // The source goes before the copy is looked at, so the copy must hold its own strings. df_ is
    // null from here on, and TearDown skips it.
    DataFileDestroy(&df_);
    EXPECT_EQ(Entries(copy), expected);
    // The path came along: writing goes to the source's file.
    DataFileAddCopy(copy, "C", "3", 1);
    ASSERT_EQ(DataFileWrite(copy), 1);
    EXPECT_EQ(ReadFile(path), "[S]\r\nA:\"x y\"\r\nB:2\r\nC:\"3\"\r\n");
    DataFileDestroy(&copy);
}

TEST_F(DataFileTest, ReadFailuresLeaveTheListEmpty) {
    // Put in so that the empty list below shows a failed read clearing what was there.
    Parse(df_, "Stale:1\r\n");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DataFileRead(df_, Path("missing.cfg").c_str()), 0);
    auto elapsed = std::chrono::steady_clock::now() - start;
    // A little under the 100 ms pause to allow for timer rounding; the upper bound keeps a missing
    // file from waiting as long as a busy one.
    EXPECT_GE(elapsed, std::chrono::milliseconds(90)) << "one retry after 100 ms";
    EXPECT_LT(elapsed, std::chrono::milliseconds(1000));
    EXPECT_TRUE(Entries(df_).empty());

    EXPECT_EQ(DataFileRead(df_, dir_.c_str()), 0) << "a directory is not a data file";
    // The name alone fills DATAFILE_PATH_SIZE, so the path cannot fit whatever the directory.
    EXPECT_EQ(DataFileRead(df_, (Path(std::string(DATAFILE_PATH_SIZE, 'x'))).c_str()), 0)
        << "an over-long path is refused rather than cut";
}

TEST_F(DataFileTest, WriteWithoutPathIsRefused) {
    DataFileAddCopy(df_, "A", "1", 1);
    EXPECT_EQ(DataFileWrite(df_), 0);
    EXPECT_NE(Log().find("No filename specified!\n"), std::string::npos);
}

// A file nobody may write is read-only, even for the superuser, and mode
// "rb+" (and any writing mode) refuses it. Waiting would not change that, so
// it is refused at once (the retries of a busy file cost about two seconds).
TEST_F(DataFileTest, ReadOnlyFileIsNeitherReadNorWritten) {
    std::string path = Path("locked.cfg");
    WriteRaw(path, "A:1\r\n");
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DataFileRead(df_, path.c_str()), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    // Refusal counts as a failed read, which leaves no entries even though the file has one.
    EXPECT_TRUE(Entries(df_).empty());

    DataFileAddCopy(df_, "B", "2", 0);
    EXPECT_EQ(DataFileWriteAs(df_, path.c_str()), 0);
    EXPECT_EQ(ReadFile(path), "A:1\r\n") << "the refused write did not touch the file";
}

TEST_F(DataFileTest, LargeInputsParseAndRoundTrip) {
    std::string many;
    for (int i = 0; i < 100000; ++i)
        many += "Key" + std::to_string(i % 7) + ":" + std::to_string(i) + "\n";
    Parse(df_, many);
    std::vector<Entry> entries = Entries(df_);
    ASSERT_EQ(entries.size(), 100000u);
    // Numbering starts at 0, so the last entry is 99999, and 99999 % 7 = 4 gives its keyword.
    EXPECT_EQ(entries[99999], (Entry{"Key4", "99999", 0}));

    // A megabyte value, and a value that doubles when escaped (past the
    // 10240-byte line buffer).
    DataFileClear(df_);
    std::string mega(1 << 20, 'v');
    // Each quote is written as two bytes, so 9000 become 18000, well past the line buffer.
    std::string quotes(9000, '"');
    DataFileAddCopy(df_, "Mega", mega.c_str(), 0);
    DataFileAddCopy(df_, "Quotes", quotes.c_str(), 1);
    DataFileAddCopy(df_, "MegaQuoted", mega.c_str(), 1);
    std::string path = Path("large.cfg");
    ASSERT_EQ(DataFileWriteAs(df_, path.c_str()), 1);
    // Taken before the read, which replaces the entries of the same data file.
    std::vector<Entry> written = Entries(df_);
    ASSERT_EQ(DataFileRead(df_, path.c_str()), 1);
    // EXPECT_TRUE, because printing two lists with megabyte values on a failure would be useless.
    EXPECT_TRUE(Entries(df_) == written);
}

TEST_F(DataFileTest, ParsingTextTheDataFileDoesNotHoldIsFatal) {
    // Memory on the stack, which the data file did not hand out; even a correct length does not
    // make it acceptable.
    char outside[] = "A:1";
    EXPECT_EXIT(DataFileParse(df_, outside, 3), ExitedWithCode(1),
                Literal("Text is not held by the data file (3)"));
    char* buffer = nullptr;
    // Four bytes for a text of four leave none for the terminator. The buffer must be at least one
    // byte longer than the length given to DataFileParse.
    DataFileAllocBuffer(df_, &buffer, 4);
    EXPECT_EXIT(DataFileParse(df_, buffer, 4), ExitedWithCode(1),
                Literal("Text is not held by the data file (4)"))
        << "no room for the terminator";
}

}  // namespace
