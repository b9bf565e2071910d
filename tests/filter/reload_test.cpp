// The filter with its services, loaded from a module directory of its own as a web server loads
// it: the configuration beside it read at start and applied again when it changes, while many
// requests run; the activity log of every compressed response; the start and stop notices.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "../../platform/eventlog.h"
#include "../../platform/registry.h"
#include "../../platform/sysroot.h"
#include "filter_fixture.h"
#include "settings/applyconfig.h"

namespace {

using namespace filter_test;
using Clock = std::chrono::steady_clock;

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces a file in one step, as a careful editor does.
void ReplaceFile(const std::string& path, const std::string& text) {
    {
        std::ofstream out(path + ".new", std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::filesystem::rename(path + ".new", path);
}

// Every line of the activity-log files below directory.
std::vector<std::string> ActivityLines(const std::string& directory) {
    std::vector<std::string> lines;
    std::error_code error;
    if (!std::filesystem::exists(directory, error)) return lines;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
        if (entry.path().extension() != ".txt") continue;
        std::istringstream text(ReadText(entry.path()));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
    }
    return lines;
}

size_t CountContaining(const std::vector<std::string>& lines, const std::string& text) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    });
}

// A copy of the built filter library and its message module in a module directory of its own,
// loaded like a web server loads it. The library stays mapped after dlclose (RTLD_NODELETE):
// Basalt keeps its table of tracked blocks for the life of the process.
class LoadedFilter {
public:
    LoadedFilter() {
        char directory[] = "/tmp/tarvex-module-XXXXXX";
        directory_ = std::string(mkdtemp(directory)) + "/";
        const std::filesystem::path built(TARVEX_LIBRARY_PATH);
        std::filesystem::copy_file(built, directory_ + "tarvex.so");
        std::filesystem::copy_file(built.parent_path() / "elmsg.so", directory_ + "elmsg.so");
    }
    ~LoadedFilter() {
        if (library_ != nullptr) Stop();
        std::filesystem::remove_all(directory_);
    }
    LoadedFilter(const LoadedFilter&) = delete;
    LoadedFilter& operator=(const LoadedFilter&) = delete;

    void Start() {
        library_ =
            dlopen((directory_ + "tarvex.so").c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        ASSERT_NE(library_, nullptr) << dlerror();
        auto start = reinterpret_cast<PFN_GETFILTERVERSION>(dlsym(library_, "GetFilterVersion"));
        proc_ = reinterpret_cast<PFN_HTTPFILTERPROC>(dlsym(library_, "HttpFilterProc"));
        ASSERT_TRUE(start && proc_);
        ASSERT_EQ(start(&version_), TRUE);
    }
    void Stop() {
        auto stop = reinterpret_cast<PFN_TERMINATEFILTER>(dlsym(library_, "TerminateFilter"));
        EXPECT_EQ(stop(0), TRUE);
        dlclose(library_);
        library_ = nullptr;
    }
    const std::string& directory() const { return directory_; }
    std::string ConfigPath() const { return directory_ + "tarvex.cfg"; }
    PFN_HTTPFILTERPROC proc() const { return proc_; }
    DWORD flags() const { return version_.dwFlags; }

private:
    std::string directory_;  // ends in '/'
    void* library_ = nullptr;
    PFN_HTTPFILTERPROC proc_ = nullptr;
    HTTP_FILTER_VERSION version_{};
};

// The machine's registry and event log are a fresh system root of the test's own.
class ReloadTest : public FilterTest {
protected:
    void SetUp() override {
        const char* previous = getenv("TARVEX_SYSTEM_ROOT");
        previousRoot_ = previous != nullptr ? previous : "";
        char root[] = "/tmp/tarvex-root-XXXXXX";
        root_ = mkdtemp(root);
        setenv("TARVEX_SYSTEM_ROOT", root_.c_str(), 1);
        FilterTest::SetUp();
    }
    void TearDown() override {
        FilterTest::TearDown();
        if (previousRoot_.empty()) {
            unsetenv("TARVEX_SYSTEM_ROOT");
        } else {
            setenv("TARVEX_SYSTEM_ROOT", previousRoot_.c_str(), 1);
        }
        std::filesystem::remove_all(root_);
    }
    static std::vector<std::string> EventTexts() {
        std::vector<platform::EventRecord> records;
        EXPECT_TRUE(platform::ReadEventLog(&records));
        std::vector<std::string> texts;
        for (const auto& record : records) {
            EXPECT_EQ(record.source, "Tarvex");
            EXPECT_EQ(record.type, "Information");
            texts.push_back(record.text);
        }
        return texts;
    }
    std::string root_;
    std::string previousRoot_;
};

constexpr const char* kStarted = "Tarvex version 2.02 has started.";
constexpr const char* kShutDown = "Tarvex version 2.02 has shut down.";

TEST_F(ReloadTest, NoticesOnlyWhenTheConfigurationAsksForThem) {
    const struct {
        const char* name;
        const char* config;  // nullptr: no configuration file
        std::vector<std::string> notices;
        bool registered;
    } cases[] = {
        {"no configuration file", nullptr, {}, false},
        {"notices off", "LogEnabled: 1\nAllowMIME: text/*\n", {}, true},
        {"notices on", "NotifyStartStop: 1\nAllowMIME: text/*\n", {kStarted, kShutDown}, true},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(platform::EventLogPath());
        std::filesystem::remove(platform::SystemPath("registry.txt"));
        LoadedFilter filter;
        if (c.config != nullptr) ReplaceFile(filter.ConfigPath(), c.config);
        filter.Start();
        filter.Stop();
        EXPECT_EQ(EventTexts(), c.notices) << c.name;
        EXPECT_EQ(platform::RegistryKey::Exists(platform::RegistryRoot::LocalMachine,
                                                platform::EventSourceKeyPath("Tarvex")),
                  c.registered)
            << c.name;
    }
}

// A configured path or name longer than the filter keeps is refused and reported, never cut to
// another file's name: the debug log stays where it was, no activity log is written anywhere.
TEST_F(ReloadTest, OverLongPathsAreRefusedAndReported) {
    LoadedFilter filter;
    // Below the module directory, in names short enough to be made if the path were cut.
    std::string deep;
    while (deep.size() < FILE_PATH_SIZE) deep += "sub/";
    ReplaceFile(filter.ConfigPath(), "Debug: 1\nDebugPath: " + deep + "\nMonitor1: " + deep +
                                         "x.txt\nLogEnabled: 1\nLogDirectory: " + deep +
                                         "\nDynamicStatisticsFilename: " + std::string(100, 's') +
                                         ".htm\nAllowMIME: text/*\n");
    testing::internal::CaptureStderr();
    filter.Start();
    filter.Stop();
    const std::string errors = testing::internal::GetCapturedStderr();
    std::vector<platform::EventRecord> records;
    ASSERT_TRUE(platform::ReadEventLog(&records));
    for (const char* refused :
         {"DebugPath is too long", "Monitor1 is too long", "LogDirectory is too long",
          "DynamicStatisticsFilename is longer"}) {
        auto posted = std::find_if(records.begin(), records.end(), [&](const auto& record) {
            return record.type == "Error" && record.text.find(refused) != std::string::npos;
        });
        EXPECT_NE(posted, records.end()) << refused;
        EXPECT_NE(errors.find(std::string("Tarvex: ") + refused), std::string::npos) << refused;
    }
    EXPECT_TRUE(ActivityLines(filter.directory()).empty());
    EXPECT_FALSE(std::filesystem::exists(filter.directory() + "sub"));
    bool debugLogBesideTheFilter = false;
    for (const auto& entry : std::filesystem::directory_iterator(filter.directory())) {
        if (entry.path().filename().string().rfind("debug-tarvex", 0) == 0) {
            debugLogBesideTheFilter = true;
        }
    }
    EXPECT_TRUE(debugLogBesideTheFilter);
}

TEST_F(ReloadTest, ActivityLogRecordsStartResponsesReloadAndShutdown) {
    LoadedFilter filter;
    ReplaceFile(filter.ConfigPath(), "LogEnabled: 1\n# only html\nAllowMIME: text/html\n");
    filter.Start();
    std::string page = HtmlPage(6000);
    {
        TestHost host(filter.proc(), filter.flags());
        // The second is answered from the response cache.
        HostResponse tagged = Page(page);
        tagged.headers.push_back({"ETag", "\"1\""});
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(host.Run(Request("gzip", "/first.html"), tagged).Get("Content-Encoding"),
                      "gzip");
        }
        ReplaceFile(filter.ConfigPath(), "LogEnabled: 1\nDenyMIME: text/html\n");
        // The real monitor thread applies the change; requests then see the new rule list.
        auto deadline = Clock::now() + std::chrono::seconds(15);
        while (host.Run(Request(), Page(page)).Has("Content-Encoding") && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_FALSE(host.Run(Request(), Page(page)).Has("Content-Encoding"));
    }
    filter.Stop();
    const auto lines = ActivityLines(filter.directory() + "log-tarvex/");
    ASSERT_GE(lines.size(), 7u);
    EXPECT_NE(lines.front().find(" Tarvex v2.02 (Release) started"), std::string::npos);
    EXPECT_NE(lines[1].find(" 6000 -> "), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(":Queued:gzip] /first.html"), std::string::npos) << lines[1];
    // The hit: the same sizes, its own field.
    const std::string sizes = lines[1].substr(lines[1].find(" 6000 -> "));
    EXPECT_NE(lines[2].find(sizes.substr(0, sizes.find('['))), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find(":Queued:gzip:Cached] /first.html"), std::string::npos) << lines[2];
    EXPECT_EQ(CountContaining(lines, " New configuration applied"), 1u);
    EXPECT_EQ(CountContaining(lines, "Overall Usage for gzip: Files="), 1u);
    EXPECT_EQ(CountContaining(lines, "Overall Usage for deflate: Files=0  InBytes=0  "), 1u);
    EXPECT_NE(lines.back().find(" Tarvex v2.02 (Release) shut down"), std::string::npos);
}

// Two configurations that judge the test page differently, each with a long rule list so that an
// application takes a while. A: compressed, with its statistics marker filled in (the file name
// matches). B: not compressed (the longest matching MIME rule denies). Rule list and file name
// are read under the rules lock in one step, so a compressed page always has its marker filled:
// a half-applied configuration (defaults, or a rule list being rebuilt) would show otherwise.
std::string Configuration(bool a) {
    std::string text = "LogEnabled: 1\nNotifyStartStop: 1\n";
    text += a ? "LogDirectory: logs-a\nDynamicStatisticsFilename: page.html\nBannerMode: 2\n"
                "AllowMIME: text/html\n"
              : "LogDirectory: logs-b\nDynamicStatisticsFilename: other.html\nBannerMode: 0\n"
                "DenyMIME: text/html\nAllowMIME: text/*\n";
    for (int i = 0; i < 3000; i++)
        text += "DenyURL: www.example.com/never/" + std::to_string(i) + "\n";
    return text;
}

TEST_F(ReloadTest, ReloadUnderLoadNeverTearsAResponseNorLosesALogLine) {
    // How long one application of the file takes, here in the test program's own filter.
    double applySeconds = 0;
    {
        DataFile* file = nullptr;
        DataFileCreate(&file);
        DataFileSetMultiple(file, 1);
        DataFileSetOrder(file, 2);
        char* buffer = nullptr;
        // The first entry counts: this filter's own activity log stays off.
        const std::string text = "LogEnabled: 0\n" + Configuration(true);
        DataFileAllocBuffer(file, &buffer, static_cast<int32_t>(text.size()) + 1);
        text.copy(buffer, text.size());
        DataFileParse(file, buffer, static_cast<int>(text.size()));
        for (int i = 0; i < 3; i++) {
            auto begin = Clock::now();
            ApplyFilterConfig(file, 0);
            applySeconds =
                std::max(applySeconds, std::chrono::duration<double>(Clock::now() - begin).count());
        }
        DataFileDestroy(&file);
    }

    LoadedFilter filter;
    ReplaceFile(filter.ConfigPath(), Configuration(true));
    filter.Start();
    const std::string marker = "<!-- DYNAMICSTATS:MimeType -->";
    const std::string page = "<html><p>" + marker + "</p>" + HtmlPage(12000);
    std::string filled = page;
    // A filled marker keeps the page's length: the value, then blanks.
    std::string value = "text/html";
    filled.replace(filled.find(marker), marker.size(),
                   value.append(marker.size() - value.size(), ' '));

    std::atomic<bool> stop{false};
    std::atomic<int> compressed{0}, plain{0}, torn{0};
    std::atomic<int64_t> slowestMicros{0};
    auto requests = [&] {
        TestHost host(filter.proc(), filter.flags());
        while (!stop.load()) {
            auto begin = Clock::now();
            Exchange exchange = host.Run(Request("gzip", "/page.html"), Page(page));
            int64_t micros =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begin).count();
            int64_t seen = slowestMicros.load();
            while (micros > seen && !slowestMicros.compare_exchange_weak(seen, micros)) {
            }
            if (!exchange.complete) {
                torn++;
            } else if (exchange.Get("Content-Encoding") == "gzip") {
                compressed++;
                bool whole = false;
                if (testhost::Inflate(exchange.body, 16 + 15, &whole) != filled || !whole) torn++;
            } else {
                plain++;
                if (exchange.body != page) torn++;
            }
            // The banner setting is read alone: old, default or new value, whole.
            std::string banner = exchange.Get("Compression");
            if (!banner.empty() && banner != "Tarvex/2.02") torn++;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) threads.emplace_back(requests);
    constexpr int kRewrites = 16;
    for (int i = 1; i <= kRewrites; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        ReplaceFile(filter.ConfigPath(), Configuration(i % 2 == 0));
    }
    // Let the last application happen before the load ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto waitEnd = Clock::now() + std::chrono::seconds(15);
    while (CountContaining(ActivityLines(filter.directory() + "logs-a"),
                           " New configuration applied") == 0 &&
           Clock::now() < waitEnd) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop = true;
    for (auto& thread : threads) thread.join();
    filter.Stop();

    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(compressed.load(), 0);
    EXPECT_GT(plain.load(), 0) << "no reload was seen by the requests";
    // Every compressed response has its line, in the directory in force when it ended.
    std::vector<std::string> lines = ActivityLines(filter.directory() + "logs-a");
    const std::vector<std::string> linesB = ActivityLines(filter.directory() + "logs-b");
    lines.insert(lines.end(), linesB.begin(), linesB.end());
    EXPECT_EQ(CountContaining(lines, ":Queued:gzip] /page.html"),
              static_cast<size_t>(compressed.load()));
    size_t applied = CountContaining(lines, " New configuration applied");
    EXPECT_GE(applied, 2u);
    EXPECT_LE(applied, static_cast<size_t>(kRewrites));
    EXPECT_EQ(EventTexts(), (std::vector<std::string>{kStarted, kShutDown}));
    // A request waits at most for one application of the file (plus its own work and the
    // scheduling of a busy machine).
    double slowest = slowestMicros.load() / 1e6;
    EXPECT_LT(slowest, 3 * applySeconds + 1.5)
        << "slowest request " << slowest << " s, one application " << applySeconds << " s";
}

}  // namespace
