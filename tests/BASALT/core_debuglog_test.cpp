// The debug log: sinks, file names, section markers, time stamps, over-long
// messages and per-thread files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "core.h"
#include "core_internal.h"
#include "core_test_support.h"

using basalt_test::CoreTest;
using basalt_test::FileExists;
using basalt_test::Literal;
using basalt_test::ReadFile;
using testing::ExitedWithCode;

namespace {

// Turns calendar numbers into struct tm's own: tm_year counts from 1900 and tm_mon from 0, so
// Date(2005, 1, 3) holds 105, 0 and 3. The other fields stay zero, because no mktime call works
// out the weekday or the day of the year.
struct tm Date(int year, int month, int day) {
    struct tm date = {};
    date.tm_year = year - 1900;
    date.tm_mon = month - 1;
    date.tm_mday = day;
    return date;
}

// Lets DebugFormLogName fill a local buffer and hands the result back as a string, so the tests
// compare text and not pointers.
std::string LogName(const char* path, DebugFlags flags, const struct tm& date, int mainThread,
                    long threadId) {
    char name[DEBUG_FILE_NAME_SIZE];
    DebugFormLogName(path, flags, &date, mainThread, threadId, name, sizeof name);
    return name;
}

// Today's daily name for path; read before and after the write so a test
// that runs across midnight accepts either day.
std::string TodaysName(const std::string& path) {
    time_t now = time(nullptr);
    struct tm local;
    // The local calendar day is used, not UTC, so near midnight the expected name depends on the
    // time zone of the machine.
    localtime_r(&now, &local);
    // Main thread 1 and thread id 0 keep a thread part out of the name, so only the date is added
    // to path.
    return LogName(path.c_str(), DEBUG_DAILY, local, 1, 0);
}

}  // namespace

// ---- file names -------------------------------------------------------------

struct LogNameCase {
    const char* name;
    const char* path;
    DebugFlags flags;
    struct tm date;
    // Non-zero keeps the thread id out of the name even with DEBUG_PER_THREAD; the row with id 77
    // expects this.
    int mainThread;
    long threadId;
    const char* expected;
};

TEST(DebugFormLogName, DailyAndPerThreadNames) {
    // The date goes before the extension as month, day and two-digit year, so 14 December 2004
    // gives 121404, and a thread id follows the date. A file name without a dot gets ".log" along
    // with the suffix; a dot in a directory name does not count. An extension keeps 17 characters
    // after its dot, here 'a' to 'q'.
    const LogNameCase cases[] = {
        {"plain", "/x/debug.log", DEBUG_LOGFILE, Date(2005, 1, 3), 1, 0, "/x/debug.log"},
        {"daily", "/x/debug.log", DEBUG_DAILY, Date(2005, 1, 3), 1, 0, "/x/debug-010305.log"},
        {"daily December", "/x/debug-tarvex.log", DEBUG_DAILY, Date(2004, 12, 14), 1, 0,
         "/x/debug-tarvex-121404.log"},
        {"year 2000", "/x/debug.log", DEBUG_DAILY, Date(2000, 2, 29), 1, 0, "/x/debug-022900.log"},
        {"no extension", "/x/debug", DEBUG_DAILY, Date(2005, 1, 3), 1, 0, "/x/debug-010305.log"},
        {"extension cut at 17", "/x/d.abcdefghijklmnopqrstu", DEBUG_DAILY, Date(2005, 1, 3), 1, 0,
         "/x/d-010305.abcdefghijklmnopq"},
        {"dot only in a directory", "/x.d/debug", DEBUG_DAILY, Date(2005, 1, 3), 1, 0,
         "/x.d/debug-010305.log"},
        {"main thread keeps the name", "/x/debug.log", DEBUG_PER_THREAD, Date(2005, 1, 3), 1, 77,
         "/x/debug.log"},
        {"other thread", "/x/debug.log", DEBUG_PER_THREAD, Date(2005, 1, 3), 0, 4242,
         "/x/debug-4242.log"},
        {"daily and other thread", "/x/debug.log", DEBUG_DAILY | DEBUG_PER_THREAD, Date(2005, 1, 3),
         0, 4242, "/x/debug-010305-4242.log"},
    };
    for (const LogNameCase& c : cases) {
        EXPECT_EQ(LogName(c.path, c.flags, c.date, c.mainThread, c.threadId), c.expected) << c.name;
    }
}

// Only the part after the last separator decides, and both '/' and '\' separate. With an extension
// there, it becomes ".err"; without one, the file name itself gives way to "error.log" in the same
// directory.
TEST(DebugFormErrorName, ReplacesTheExtensionOrTheFileName) {
    const struct {
        const char* name;
        const char* path;
        const char* expected;
    } cases[] = {
        {"extension", "/x/debug-tarvex.log", "/x/debug-tarvex.err"},
        {"no extension", "/x/debug", "/x/error.log"},
        {"dot in a directory only", "/x.y/debug", "/x.y/error.log"},
        {"bare name", "debug", "error.log"},
        {"windows separator", "C:\\x\\debug", "C:\\x\\error.log"},
    };
    for (const auto& c : cases) {
        char name[DEBUG_FILE_NAME_SIZE];
        DebugFormErrorName(c.path, name, sizeof name);
        EXPECT_STREQ(name, c.expected) << c.name;
    }
}

// ---- sinks ------------------------------------------------------------------

TEST_F(CoreTest, FlagsZeroWriteNothing) {
    Start(0);
    EXPECT_EQ(DebugActive(), 0);
    testing::internal::CaptureStderr();
    DebugPrint("nobody hears this\n");
    DebugSection("nor this");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Not even an empty file may appear, so a silent start must not open the log.
    EXPECT_FALSE(FileExists(Path("debug.log")));
}

TEST_F(CoreTest, ConsoleIsStandardErrorAndGetsTheTextAsGiven) {
    // Capturing begins before Start because DEBUG_VERBOSE makes the start itself print the version
    // line, which the expected text includes.
    testing::internal::CaptureStderr();
    Start(DEBUG_CONSOLE | DEBUG_VERBOSE);
    // The line is printed in two calls to show that the console adds nothing of its own: "a=1" and
    // "\n" must join to "a=1\n".
    DebugPrint("%s=%d", "a", 1);
    DebugPrint("\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Basalt v0.43\na=1\n");
    EXPECT_FALSE(FileExists(Path("debug.log")));
}

TEST_F(CoreTest, SetOutputEmptiesTheLogUnlessAppending) {
    std::string path = Path("debug.log");
    Start(DEBUG_LOGFILE);
    DebugPrint("first\n");
    DebugSetOutput(path.c_str(), DEBUG_LOGFILE | DEBUG_APPEND);
    DebugPrint("second\n");
    EXPECT_EQ(ReadFile(path), "first\nsecond\n");
    // The same path without DEBUG_APPEND empties the file, so both earlier lines must be gone.
    DebugSetOutput(path.c_str(), DEBUG_LOGFILE);
    DebugPrint("third\n");
    EXPECT_EQ(ReadFile(path), "third\n");
}

TEST_F(CoreTest, TimeStampPrecedesEachLogLine) {
    Start(DEBUG_LOGFILE | DEBUG_TIMESTAMP);
    DebugPrint("one\n");
    DebugPrint("two\n");
    // regex_match has to cover the whole file, so a missing stamp, a second one or an additional
    // line fails the test.
    std::regex stamped(
        "([0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} one\n)"
        "([0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} two\n)");
    EXPECT_TRUE(std::regex_match(ReadFile(Path("debug.log")), stamped))
        << ReadFile(Path("debug.log"));
}

TEST_F(CoreTest, DailyLogGoesToTodaysFile) {
    std::string path = Path("debug-tarvex.log");
    std::string before = TodaysName(path);
    Start(DEBUG_LOGFILE | DEBUG_DAILY | DEBUG_APPEND, "debug-tarvex.log");
    DebugPrint("dated\n");
    std::string after = TodaysName(path);
    EXPECT_TRUE(ReadFile(before) == "dated\n" || ReadFile(after) == "dated\n") << before;
    // The undated name must stay unused: the date replaces it and does not create a second log.
    EXPECT_FALSE(FileExists(path));
}

TEST_F(CoreTest, OtherThreadsWriteToFilesOfTheirOwnAndNotToTheConsole) {
    testing::internal::CaptureStderr();
    Start(DEBUG_CONSOLE | DEBUG_LOGFILE | DEBUG_PER_THREAD);
    DebugPrint("from main\n");
    long workerId = 0;
    std::thread([&workerId] {
        // The worker notes its kernel thread id, the number the log name is expected to carry. The
        // main thread reads it only after join, so the plain long needs no lock.
        workerId = static_cast<long>(gettid());
        DebugPrint("from worker\n");
    }).join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "from main\n");
    EXPECT_EQ(ReadFile(Path("debug.log")), "from main\n");
    EXPECT_EQ(ReadFile(Path("debug-" + std::to_string(workerId) + ".log")), "from worker\n");
}

// A log file that cannot be written switches file output off with one line on standard error
// (and in the system log), once; the program goes on and the console still works.
TEST_F(CoreTest, UnwritableLogSwitchesFileOutputOffAndTheProgramGoesOn) {
    const std::string logs = Path("logs/");
    const struct {
        const char* name;
        std::string path;
        DebugFlags flags;
        std::function<void()> breakLog;  // after the first line
    } cases[] = {
        {"directory removed under the log", logs + "debug.log", DEBUG_LOGFILE,
         [&] { std::filesystem::remove_all(logs); }},
        {"directory that never existed", Path("missing/debug.log"), DEBUG_LOGFILE, [] {}},
        {"full disk", "/dev/full", DEBUG_LOGFILE, [] {}},
        {"dated file that cannot be created", logs + "debug.log", DEBUG_LOGFILE | DEBUG_DAILY,
         [&] {
             // A directory standing at the dated name makes opening the file fail even for the
             // superuser, whom permission bits would not stop.
             std::string dated = TodaysName(logs + "debug.log");
             std::filesystem::remove(dated);
             std::filesystem::create_directory(dated);
         }},
    };
    for (const auto& c : cases) {
        // Made anew for each row, since one row deletes the directory and the end of the loop
        // removes it.
        std::filesystem::create_directories(logs);
        // The library starts inside the child process, so the switched-off output of one row
        // cannot reach the next. The notice may come at "before", and then "lost" follows it, or
        // at "lost", which has then already gone to the console; hence the optional group.
        // "console only" appears only if DEBUG_LOGFILE is gone from the flags, and the closing '$'
        // rules out a second notice.
        EXPECT_EXIT(
            {
                CoreInit(c.path.c_str(), c.flags | DEBUG_CONSOLE | DEBUG_APPEND | DEBUG_NO_MSGBOX);
                DebugPrint("before\n");
                c.breakLog();
                DebugPrint("lost\n");
                DebugPrint("lost again\n");
                char path[BASALT_PATH_SIZE];
                DebugFlags flags = 0;
                DebugGetOutput(path, sizeof path, &flags);
                if ((flags & DEBUG_LOGFILE) == 0) DebugPrint("console only\n");
                exit(0);
            },
            ExitedWithCode(0),
            "Basalt: unable to write to the debug log '[^']+' \\([0-9]+ [^)]*\\); debug file "
            "output is switched off\n(lost\n)?lost again\nconsole only\n$")
            << c.name;
        std::filesystem::remove_all(logs);
    }
}

// A log path longer than the library keeps is refused, never cut to another file's name.
TEST_F(CoreTest, OverLongLogPathIsRefusedNotCut) {
    Start(DEBUG_LOGFILE);
    // The name alone has BASALT_PATH_SIZE letters, so the path is too long whatever the length of
    // the test's directory.
    const std::string tooLong = Path(std::string(BASALT_PATH_SIZE, 'x') + ".log");
    testing::internal::CaptureStderr();
    EXPECT_EQ(DebugSetOutput(tooLong.c_str(), DEBUG_LOGFILE), 0);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("Basalt: debug log path too long"), std::string::npos) << errors;
    // The refused call must leave the earlier output in force, so this line still lands in
    // debug.log, after the error.
    DebugPrint("still here\n");
    const std::string log = ReadFile(Path("debug.log"));
    EXPECT_NE(log.find("debug log path too long"), std::string::npos) << log;
    EXPECT_NE(log.find("still here\n"), std::string::npos) << log;
    int files = 0;
    // A shortened path would show up as a second file here.
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
        EXPECT_EQ(entry.path().filename(), "debug.log");
        files++;
    }
    EXPECT_EQ(files, 1);
}

// ---- section markers --------------------------------------------------------

TEST_F(CoreTest, SectionMarkersAreAlways79Characters) {
    Start(DEBUG_LOGFILE);
    std::string longTitle(100, 't');
    DebugSection("Memory Init");
    DebugSection(nullptr);
    DebugSection(longTitle.c_str());
    // "====[Memory Init]" has 4 + 1 + 11 + 1 = 17 characters, so 62 more '=' fill the line to 79.
    // A null title gives a plain rule. The title of 100 letters is cut after 74 of them and loses
    // its closing bracket.
    std::string expected = "====[Memory Init]" + std::string(79 - 17, '=') + "\n" +
                           std::string(79, '=') + "\n" + ("====[" + longTitle).substr(0, 79) + "\n";
    EXPECT_EQ(ReadFile(Path("debug.log")), expected);
}

// ---- over-long messages -----------------------------------------------------

TEST_F(CoreTest, OverLongMessageIsCutAndFlaggedAndTheProcessGoesOn) {
    Start(DEBUG_LOGFILE);
    std::string huge(5000, 'x');
    DebugPrint("%s", huge.c_str());
    // With its line end this message has 4090 characters: over the limit of 4086, yet expected
    // back in full, unlike the 5000 letters before it, which are cut to DEBUG_MESSAGE_SIZE - 1.
    std::string justOver(4089, 'y');
    DebugPrint("%s\n", justOver.c_str());
    DebugPrint("still running\n");
    // One line end stands between text and notice in both cases, although only the second message
    // brings its own.
    std::string expected = std::string(DEBUG_MESSAGE_SIZE - 1, 'x') +
                           "\nLast string too large (5000 > 4086)\n" + justOver +
                           "\nLast string too large (4090 > 4086)\nstill running\n";
    EXPECT_EQ(ReadFile(Path("debug.log")), expected);
}

// ---- concurrent writers -----------------------------------------------------

TEST_F(CoreTest, LinesOfConcurrentThreadsNeverInterleave) {
    Start(DEBUG_LOGFILE);
    constexpr int kLines = 200;
    auto writer = [](char letter) {
        // Sixty equal letters make a mixed line easy to spot: a single foreign letter breaks the
        // pattern below.
        std::string text(60, letter);
        for (int i = 0; i < kLines; ++i) DebugPrint("%s %d\n", text.c_str(), i);
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();
    std::istringstream log(ReadFile(Path("debug.log")));
    std::regex whole("(a{60}|b{60}) [0-9]+");
    int lines = 0;
    for (std::string line; std::getline(log, line); ++lines) {
        ASSERT_TRUE(std::regex_match(line, whole)) << line;
    }
    // 2 * 200 = 400 lines must arrive, so a line lost between the threads fails as well as a torn
    // one.
    EXPECT_EQ(lines, 2 * kLines);
}
