// Start-up, dispatch and shutdown of the filter library, its self-check, and the shared
// counters under many concurrent requests.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../../platform/eventlog.h"
#include "filter_fixture.h"
#include "log.h"
#include "selfcheck.h"

namespace {

using namespace filter_test;

// The flags word holds four notification bits, 0x4000, 0x400, 0x80 and 0x40, plus 0x80000, which
// asks the server for high priority. A host calls the filter only for types whose bit is set here,
// so a lost bit would silently disable one stage of the request path.
TEST_F(FilterTest, VersionRecordRegistersTheFourNotifications) {
    EXPECT_EQ(version_.dwFilterVersion, 0x00040000u);
    EXPECT_EQ(version_.dwFlags, 0x000844C0u);
    EXPECT_STREQ(version_.lpszFilterDesc, "Quorlane Tarvex Filter (v2.02)");
}

TEST_F(FilterTest, DefaultsCompressHtmlAndLeaveImagesAlone) {
    // FirstRule returns a pointer into the shared list, and SetRules clears that list under this
    // same lock. The pointer may therefore be followed only while the lock is held.
    MutexLock(RulesLock, -1, __FILE__, __LINE__);
    const Rule* rule = FirstRule();
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->type, RULE_TYPE_MIME);
    EXPECT_STREQ(rule->pattern, "text/*");
    EXPECT_EQ(rule->action, RULE_ACTION_ALLOW);
    EXPECT_EQ(rule->next, nullptr);
    MutexUnlock(RulesLock);

    TestHost host;
    std::string page = HtmlPage(5000);
    Exchange html = host.Run(Request(), Page(page));
    EXPECT_EQ(html.Get("Content-Encoding"), "gzip");
    EXPECT_TRUE(SameBytes(Decoded(html), page));

    // The body stays the same HTML text and only the headers change, so the different outcome must
    // come from the Content-Type rather than from the content.
    HostResponse image = Page(page);
    image.headers = {{"Content-Type", "image/gif"}};
    Exchange gif = host.Run(Request(), image);
    EXPECT_FALSE(gif.Has("Content-Encoding"));
    EXPECT_TRUE(SameBytes(gif.body, page));
    ExpectCountersBalanced();
}

// Many connections on several threads at once, every mode and coding, some refused memory.
TEST_F(FilterTest, CountersBalanceAfterManyConcurrentRequests) {
    constexpr int kThreads = 4;
    constexpr int kRequests = 60;
    std::atomic<int64_t> gzip{0}, deflate{0}, total{0}, withoutContext{0};
    std::string page = HtmlPage(20000);
    // Each worker owns its host and sends one request at a time, so the threads share only the
    // filter's own state and the atomic tallies.
    auto worker = [&](int seed) {
        TestHost host;
        for (int i = 0; i < kRequests; i++) {
            // Numbers run from 0 to 239 without repeats across the threads. The remainders by 2,
            // 3, 5 and 7 then mix coding, framing, content type and refused memory in many
            // combinations, the same ones on each run.
            int n = seed * kRequests + i;
            Framing framing = n % 3 == 0   ? Framing::Length
                              : n % 3 == 1 ? Framing::Chunked
                                           : Framing::None;
            HostResponse response = Page(page, framing, 4096);
            if (n % 5 == 0) response.headers[0].value = "image/png";
            if (n % 7 == 0) {
                // The remainder picks which allocation fails: n = 28 refuses number 5. Only n = 0
                // and n = 161 are multiples of both 7 and 23, so two requests lose their context.
                host.RefuseAllocation(n % 23);
                if (n % 23 == 0) withoutContext++;  // the context itself: not even counted
            }
            Exchange exchange = host.Run(Request(n % 2 ? "deflate" : "gzip"), response);
            // Counted before the abort check. An aborted exchange skips the body checks and the
            // gzip and deflate tallies, so the sum after the threads end expects it under
            // ENCODER_NONE.
            total++;
            if (exchange.aborted) continue;
            EXPECT_TRUE(exchange.complete);
            EXPECT_TRUE(SameBytes(Decoded(exchange), page));
            if (exchange.Get("Content-Encoding") == "gzip") gzip++;
            if (exchange.Get("Content-Encoding") == "deflate") deflate++;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) threads.emplace_back(worker, t);
    for (std::thread& thread : threads) thread.join();

    ExpectCountersBalanced();
    EXPECT_GE(MaximumConnections.load(), 1);
    // With one request in flight per worker, the peak can't exceed the number of threads. How far
    // the workers really overlap depends on scheduling, so only a range can be checked.
    EXPECT_LE(MaximumConnections.load(), kThreads);
    EXPECT_GE(MaximumMemory.load(), DeflateMemoryEstimate(15, 8));
    EXPECT_EQ(EncoderTable[ENCODER_GZIP].Files.load(), gzip.load());
    EXPECT_EQ(EncoderTable[ENCODER_DEFLATE].Files.load(), deflate.load());
    // Requests that never got a context are subtracted because the filter had nowhere to record
    // them. The remainder covers images, refused memory and aborted exchanges alike.
    EXPECT_EQ(EncoderTable[ENCODER_NONE].Files.load(), total - withoutContext - gzip - deflate);
    EXPECT_GT(gzip.load(), 0);
    EXPECT_GT(deflate.load(), 0);
}

// A copy of the built library in a directory of its own.
class LibraryCopy {
public:
    explicit LibraryCopy(const char* name) {
        char directory[] = "/tmp/tarvex-lib-XXXXXX";
        // mkdtemp fills in the X characters of the array itself, so the template must be a
        // writable local array and not a string literal. The string member keeps its own copy of
        // the result.
        directory_ = mkdtemp(directory);
        path_ = directory_ + "/" + name;
        std::ifstream in(TARVEX_LIBRARY_PATH, std::ios::binary);
        std::ofstream out(path_, std::ios::binary);
        out << in.rdbuf();
    }
    ~LibraryCopy() {
        // rmdir removes only an empty directory, so the file has to go first. A library still
        // mapped from this file keeps working after the unlink.
        unlink(path_.c_str());
        rmdir(directory_.c_str());
    }
    // Changes one byte at offset (from the end when negative) or, with append, adds one.
    void Damage(long offset, bool append) {
        std::fstream file(path_, std::ios::binary | std::ios::in | std::ios::out);
        if (append) {
            file.seekp(0, std::ios::end);
            file.put('\0');
            return;
        }
        file.seekg(offset, offset < 0 ? std::ios::end : std::ios::beg);
        char byte = static_cast<char>(file.get());
        // Reading the byte moved the position past it, so the same seek is repeated before
        // writing. Flipping the lowest bit guarantees that the stored byte differs from the old
        // one.
        file.seekp(offset, offset < 0 ? std::ios::end : std::ios::beg);
        file.put(static_cast<char>(byte ^ 0x01));
    }
    const std::string& path() const { return path_; }

private:
    std::string directory_;
    std::string path_;
};

TEST_F(FilterTest, SelfCheckFindsADamagedLibraryFile) {
    struct Case {
        const char* name;
        long offset;
        bool append;
        int expected;
    } cases[] = {{"intact", 0, false, 1},
                 {"byte added", 0, true, 0},
                 {"last byte changed", -1, false, 0},
                 {"ELF header changed", 7, false, 0}};
    for (const Case& c : cases) {
        LibraryCopy copy("tarvex.so");
        // The intact case must skip this call: its offset 0 without append would flip the first
        // byte of the file.
        if (c.expected == 0) copy.Damage(c.offset, c.append);
        int stamped = 0;
        uint32_t crc = 0;
        EXPECT_EQ(CheckLibraryFile(copy.path().c_str(), &stamped, &crc), c.expected) << c.name;
        // The stamp is still found and a CRC still computed for the damaged copies, so the return
        // value alone tells them from the intact one.
        EXPECT_EQ(stamped, 1) << c.name;
        EXPECT_NE(crc, 0u) << c.name;
    }
    int stamped = 1;
    uint32_t crc = 1;
    EXPECT_EQ(CheckLibraryFile("/nonexistent/tarvex.so", &stamped, &crc), 0);
}

// Loads a library file the way a web server does and sends one page through it. The library
// stays mapped after dlclose (RTLD_NODELETE): Basalt keeps its table of tracked blocks for the
// life of the process, and unmapping the library would strand it.
Exchange ServeThroughLibrary(const std::string& path, const std::string& page) {
    // dlopen hands back the library already loaded when given the same file again. A separate copy
    // per call gets its own load and its own self-check, even though earlier copies stay mapped.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    EXPECT_NE(library, nullptr) << dlerror();
    // ASSERT macros can't be used in a function that returns a value, so a failed load is reported
    // by EXPECT and then left with an empty exchange.
    if (!library) return {};
    auto start = reinterpret_cast<PFN_GETFILTERVERSION>(dlsym(library, "GetFilterVersion"));
    auto proc = reinterpret_cast<PFN_HTTPFILTERPROC>(dlsym(library, "HttpFilterProc"));
    auto stop = reinterpret_cast<PFN_TERMINATEFILTER>(dlsym(library, "TerminateFilter"));
    EXPECT_TRUE(start && proc && stop);
    EXPECT_EQ(dlsym(library, "OnSendResponse"), nullptr);  // nothing else is exported
    HTTP_FILTER_VERSION version{};
    EXPECT_EQ(start(&version), TRUE);
    Exchange exchange;
    {
        // The host lives in an inner block so that it is gone before the filter is stopped. It is
        // given the flags the library just returned, so start has to come first.
        TestHost host(proc, version.dwFlags);
        exchange = host.Run(Request(), Page(page));
    }
    EXPECT_EQ(stop(0), TRUE);
    dlclose(library);
    return exchange;
}

TEST_F(FilterTest, LoadedLibraryCompressesOnlyWhenItsFileIsIntact) {
    std::string page = HtmlPage(4000);
    LibraryCopy intact("tarvex.so");
    Exchange good = ServeThroughLibrary(intact.path(), page);
    EXPECT_EQ(good.Get("Content-Encoding"), "gzip");
    EXPECT_TRUE(SameBytes(Decoded(good), page));

    LibraryCopy damaged("tarvex.so");
    // An appended byte lies outside what the loader maps, so the library still loads and runs, and
    // only its self-check can notice the change.
    damaged.Damage(0, true);
    // Capture has to begin before the library is loaded and started, or the self-check message
    // would be written before anyone collects it.
    testing::internal::CaptureStderr();
    Exchange untouched = ServeThroughLibrary(damaged.path(), page);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(untouched.Has("Content-Encoding"));
    EXPECT_TRUE(SameBytes(untouched.body, page));

    // Why nothing is compressed is told on standard error and in the event log.
    const std::string why = "Self-check failed: " + damaged.path() + " is damaged (CRC ";
    EXPECT_NE(errors.find("Tarvex: " + why), std::string::npos) << errors;
    std::vector<platform::EventRecord> records;
    ASSERT_TRUE(platform::ReadEventLog(&records));
    // The event log may hold records from other runs. The text searched for contains the copy's
    // path, whose random directory name singles out this failure.
    auto posted = std::find_if(records.begin(), records.end(), [&](const auto& record) {
        return record.text.find(why) != std::string::npos;
    });
    ASSERT_NE(posted, records.end());
    EXPECT_EQ(posted->type, "Error");
    EXPECT_EQ(posted->source, "Tarvex");
}

// The text of every activity-log file in directory.
std::string ReadActivityLog(const std::string& directory) {
    // Files are joined in whatever order the directory lists them, so callers search for text
    // within a line and never compare positions between lines.
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        std::ifstream file(entry.path());
        text += std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return text;
}

TEST_F(FilterTest, ActivityLogRecordsEachResponseAndTheUsageAtShutdown) {
    char directory[] = "/tmp/tarvex-activity-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    SetActivityLogTarget(1, (std::string(directory) + "/").c_str());
    std::string page = HtmlPage(4000);
    TestHost host;
    host.Run(Request("gzip", "/q.html"), Page(page));
    // Framing decides the word in the log: the page with a known length is logged as Queued, the
    // one with Framing::None as Streamed.
    host.Run(Request("gzip", "/s.html"), Page(page, Framing::None));
    HostResponse image = Page(page);
    image.headers = {{"Content-Type", "image/gif"}};
    host.Run(Request("gzip", "/i.gif"), image);  // not compressed: no line

    std::string text = ReadActivityLog(directory);
    EXPECT_NE(text.find("4000 -> "), std::string::npos);
    EXPECT_NE(text.find("MS:Queued:gzip] /q.html\n"), std::string::npos) << text;
    EXPECT_NE(text.find("MS:Streamed:gzip] /s.html\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("/i.gif"), std::string::npos) << text;

    // The totals are written only at shutdown, hence the second reading of the log. Two gzip pages
    // of 4000 bytes give InBytes=8000; OutBytes is left open because it depends on the compressor.
    EXPECT_EQ(TerminateFilter(0), TRUE);
    text = ReadActivityLog(directory);
    EXPECT_NE(text.find("Overall Usage for gzip: Files=2  InBytes=8000  OutBytes="),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Overall Usage for deflate: Files=0  InBytes=0  OutBytes=0  TimeMS=[0]"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Overall Usage for none"), std::string::npos);
    EXPECT_NE(text.find("Tarvex v2.02 (Release) shut down\n"), std::string::npos);
    std::filesystem::remove_all(directory);
    HTTP_FILTER_VERSION version{};
    EXPECT_EQ(GetFilterVersion(&version), TRUE);  // for TearDown
}

// A declined response gets its line only when LogDeclined asks for it: existing logs keep their
// form.
TEST_F(FilterTest, ActivityLogNamesTheReasonOfADeclineWhenAskedTo) {
    char directory[] = "/tmp/tarvex-activity-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    SetActivityLogTarget(1, (std::string(directory) + "/").c_str());
    std::string page = HtmlPage(4000);
    HostResponse image = Page(page);
    image.headers = {{"Content-Type", "image/gif"}};
    TestHost host;
    host.Run(Request("gzip", "/quiet.gif"), image);
    // Set between two image requests to show that the switch takes effect for the next response,
    // without a restart.
    Settings.LogDeclined.store(1);
    host.Run(Request("gzip", "/i.gif"), image);
    host.Run(Request("", "/plain.html"), Page(page));
    host.Run(Request("gzip", "/q.html"), Page(page));

    const std::string text = ReadActivityLog(directory);
    EXPECT_EQ(text.find("/quiet.gif"), std::string::npos) << text;
    EXPECT_NE(text.find("Declined [Rules] /i.gif\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Declined [No support] /plain.html\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Declined [Pass]"), std::string::npos) << text;
    EXPECT_NE(text.find("MS:Queued:gzip] /q.html\n"), std::string::npos) << text;
    // The statistics page can show the same counts.
    Settings.DynamicStatistics.store(1);
    // The counters don't depend on LogDeclined: quiet.gif and i.gif make 2 declines by rule, and
    // plain.html brings the total to 3.
    const std::string marked =
        "<!-- DYNAMICSTATS:DeclinedRules --> <!-- DYNAMICSTATS:Declined -->" + page;
    const std::string filled = Decoded(host.Run(Request(), Page(marked)));
    EXPECT_EQ(filled.substr(0, 2), "2 ") << filled.substr(0, 80);
    // A value is padded to the width of its marker, so the page keeps its length. The first marker
    // is 35 characters and a space follows, which puts the second value at offset 36.
    EXPECT_EQ(filled.substr(36, 2), "3 ") << filled.substr(0, 80);
    std::filesystem::remove_all(directory);
}

TEST_F(FilterTest, UnknownNotificationIsReportedAndPassed) {
    DebugCapture debug;
    TestHost host;
    // SF_NOTIFY_LOG is not among the registered bits, so the call is made directly. The data
    // pointer is null, so the filter must not read it for a type it doesn't handle.
    EXPECT_EQ(HttpFilterProc(host.pfc(), SF_NOTIFY_LOG, nullptr), SF_STATUS_REQ_NEXT_NOTIFICATION);
    EXPECT_TRUE(debug.Contains("Unknown notification type (512 : 00000200)"));
}

}  // namespace
