// The filter's compress path against plain zlib, in process.
//
// Each corpus file is sent through the in-process test host as a Queued
// (Content-Length), a Chunked and a Streamed (no length) response with
// "Accept-Encoding: gzip", so every figure holds the whole per-response cost
// the filter adds: the four notifications, header translation, the held body,
// the deflate stream's setup and teardown and the gzip framing. The host runs
// the filter in w3svc's own filter session: it keeps its AllocMem blocks for the
// next response, the session offers each block in a copy of its own as the
// server does (a Chunked body arrives framed, as an application writes it), and
// what the filter sends goes on one reused wire; only the first response of a
// case is parsed, to check it.
//
// The reference is plain zlib on the same bytes with the same settings: a
// fresh gzip stream (deflateInit2 with window bits 31, memory level 8, default
// strategy, zlib's own allocator) per response, one Z_FINISH for the held modes
// and a Z_SYNC_FLUSH per host block before the finish for Streamed, as the
// filter does. Runs of the two alternate so that drift in machine load hits
// both alike; each figure is the median of several batches, in MB/s of
// uncompressed input.
//
// Usage: filter_bench CORPUS_DIR [OUTPUT.md] [--seconds S] [--case FILE:LEVEL:MODE]
// Prints a Markdown table and writes it to OUTPUT.md when given. --case runs
// only the named case (e.g. data-1m.json:1:Queued), for a profiler.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "cache/cacheuse.h"
#include "code/encoder.h"
#include "code/wholebody.h"
#include "decide/rules.h"
#include "isapi/httpfilter.h"
#include "server_identity.h"
#include "settings/settings.h"
#include "testhost.h"

namespace {

using testhost::Framing;
using Clock = std::chrono::steady_clock;

constexpr size_t kBlockSize = 65536;  // body bytes per SEND_RAW_DATA, as a server sends them
constexpr int kBatches = 5;

struct CorpusFile {
    const char* name;
    const char* label;
    const char* contentType;
};

const CorpusFile kFiles[] = {
    {"page-2k.html", "2 KB HTML", "text/html"},
    {"page-10k.html", "10 KB HTML", "text/html"},
    {"page-100k.html", "100 KB HTML", "text/html"},
    {"data-1m.json", "1 MB JSON", "application/json"},
};
const int kLevels[] = {1, 6, 8};

struct Mode {
    const char* name;
    Framing framing;
};
const Mode kModes[] = {
    {"Queued", Framing::Length}, {"Chunked", Framing::Chunked}, {"Streamed", Framing::None}};

// The body as an application writes it with chunked framing: one chunk per
// host block, then the last chunk.
std::string ChunkFramed(const std::string& body) {
    std::string framed;
    char size[24];
    for (size_t at = 0; at < body.size(); at += kBlockSize) {
        const size_t n = std::min(kBlockSize, body.size() - at);
        snprintf(size, sizeof(size), "%zx\r\n", n);
        framed.append(size).append(body, at, n).append("\r\n");
    }
    return framed + "0\r\n\r\n";
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        fprintf(stderr, "filter_bench: cannot read %s\n", path.c_str());
        exit(1);
    }
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// One gzip response with plain zlib; returns the coded size (0 on failure).
// With reuse null every response gets a fresh stream from zlib's allocator;
// otherwise *reuse (initialised once) is reset and used again, zlib's best case.
size_t PlainZlib(const std::string& body, int level, bool streamed, std::string* out,
                 z_stream* reuse = nullptr) {
    z_stream fresh{};
    z_stream& stream = reuse != nullptr ? *reuse : fresh;
    if (reuse != nullptr) {
        if (deflateReset(&stream) != Z_OK) return 0;
    } else if (deflateInit2(&stream, level, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return 0;
    }
    stream.next_out = reinterpret_cast<Bytef*>(out->data());
    stream.avail_out = static_cast<uInt>(out->size());
    const size_t blocks = streamed ? (body.size() + kBlockSize - 1) / kBlockSize : 0;
    for (size_t i = 0; i < blocks; i++) {
        const size_t at = i * kBlockSize;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data() + at));
        stream.avail_in = static_cast<uInt>(std::min(kBlockSize, body.size() - at));
        deflate(&stream, Z_SYNC_FLUSH);
    }
    if (!streamed) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
        stream.avail_in = static_cast<uInt>(body.size());
    }
    const int result = deflate(&stream, Z_FINISH);
    const size_t produced = stream.total_out;
    if (reuse == nullptr) deflateEnd(&stream);
    return result == Z_STREAM_END ? produced : 0;
}

// Processor time of the whole process (every thread the filter might use), so
// that other programs competing for the cores do not count against either side.
double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Median MB/s of work() over batches of at least batchSeconds of processor
// time each; the sides take turns batch by batch.
std::vector<double> MeasureInTurns(size_t bytes, double batchSeconds,
                                   const std::vector<std::function<void()>>& sides) {
    std::vector<std::vector<double>> rates(sides.size());
    for (const auto& work : sides) work();  // warm-up: arenas, caches, page tables
    for (int round = 0; round < kBatches; round++) {
        for (size_t s = 0; s < sides.size(); s++) {
            const double start = CpuSeconds();
            double elapsed = 0;
            int calls = 0;
            do {
                sides[s]();
                calls++;
                elapsed = CpuSeconds() - start;
            } while (elapsed < batchSeconds);
            rates[s].push_back(static_cast<double>(bytes) * calls / elapsed / 1e6);
        }
    }
    std::vector<double> medians;
    for (auto& r : rates) {
        std::sort(r.begin(), r.end());
        medians.push_back(r[r.size() / 2]);
    }
    return medians;
}

}  // namespace

int main(int argc, char** argv) {
    std::string corpus, output, only;
    double seconds = 0.03;  // processor time per batch
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            seconds = atof(argv[++i]);
        } else if (arg == "--case" && i + 1 < argc) {
            only = argv[++i];
        } else if (corpus.empty()) {
            corpus = arg;
        } else {
            output = arg;
        }
    }
    if (corpus.empty()) {
        fprintf(stderr, "usage: filter_bench CORPUS_DIR [OUTPUT.md] [--seconds S]\n");
        return 2;
    }

    HTTP_FILTER_VERSION version{};
    if (!GetFilterVersion(&version)) {
        fprintf(stderr, "filter_bench: the filter did not start\n");
        return 1;
    }
    // The compress path itself is measured: every body here repeats, and the response cache would
    // answer it (and, once the entry is hot, with a coding of another level).
    Settings.CacheSize.store(0);
    RenewResponseCache();
    // The built-in list allows text/*; the JSON document needs its type allowed, as a site
    // serving an API would configure it.
    MutexLock(RulesLock, -1, __FILE__, __LINE__);
    AddRule(RULE_TYPE_MIME, "application/json", "", RULE_ACTION_ALLOW);
    MutexUnlock(RulesLock);

    // Run under GLIBC_TUNABLES (run-bench's second pass), the allocator keeps freed memory, and
    // the heading says so.
    const char* tunables = getenv("GLIBC_TUNABLES");
    const std::string allocator = tunables != nullptr && tunables[0] != '\0'
                                      ? std::string(", allocator: GLIBC_TUNABLES=") + tunables
                                      : ", allocator: glibc defaults";
    std::string table =
        "### In-process: filter compress path vs plain zlib (gzip, MB/s of input, median of " +
        std::to_string(kBatches) + " batches" + allocator +
        ")\n\n"
        "| File | Level | Mode | Filter MB/s | zlib MB/s | Filter/zlib | Target | Met "
        "| zlib reused MB/s | Filter/reused |\n"
        "|---|---:|---|---:|---:|---:|---:|:---:|---:|---:|\n";
    int failures = 0;
    for (const CorpusFile& file : kFiles) {
        const std::string body = ReadFile(corpus + "/" + file.name);
        const double target = body.size() <= 4096 ? 0.90 : body.size() >= 100 * 1024 ? 0.97 : 0;
        std::string out(compressBound(body.size()) + 4096, '\0');
        for (int level : kLevels) {
            Settings.CompressorLevel.store(level);
            for (const Mode& mode : kModes) {
                const std::string name =
                    std::string(file.name) + ":" + std::to_string(level) + ":" + mode.name;
                if (!only.empty() && name != only) continue;
                testhost::TestHost host;
                testhost::HostRequest request;
                request.url = std::string("/") + file.name;
                request.headers = {{"Accept-Encoding", "gzip"}};
                testhost::HostResponse response;
                response.headers = {{"Content-Type", file.contentType},
                                    {"Server", w3svc::kServerIdentity}};
                response.framing = mode.framing;
                response.blockSize = kBlockSize;
                if (mode.framing == Framing::Chunked) {
                    // Each host block is one whole chunk (size line, data, line end).
                    response.body = ChunkFramed(body);
                    response.rawBody = true;
                    response.blockSize =
                        kBlockSize + static_cast<size_t>(snprintf(nullptr, 0, "%zx", kBlockSize)) +
                        4;
                } else {
                    response.body = body;
                }
                const bool streamed = mode.framing == Framing::None;

                // The figures only count when the filter really compressed, correctly.
                const testhost::Exchange check = host.Run(request, response);
                bool ok = false;
                const std::string decoded = testhost::Inflate(check.body, 16 + 15, &ok);
                if (check.Get("Content-Encoding") != "gzip" || !ok || decoded != body) {
                    fprintf(stderr, "filter_bench: %s %s level %d was not compressed correctly\n",
                            file.name, mode.name, level);
                    failures++;
                    continue;
                }
                const size_t filterBytes = check.body.size();
                host.SetChecking(false);
                size_t zlibBytes = PlainZlib(body, level, streamed, &out);

                z_stream reused{};
                deflateInit2(&reused, level, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY);
                const std::vector<double> mbs =
                    MeasureInTurns(body.size(), seconds,
                                   {[&] { host.RunToWire(request, response); },
                                    [&] { zlibBytes = PlainZlib(body, level, streamed, &out); },
                                    [&] { PlainZlib(body, level, streamed, &out, &reused); }});
                deflateEnd(&reused);
                // Without the host's checks the client must still receive the same bytes.
                if (host.RunToWire(request, response) != check.wire) {
                    fprintf(stderr, "filter_bench: %s %s level %d changed between runs\n",
                            file.name, mode.name, level);
                    failures++;
                }
                const double filterMBs = mbs[0], zlibMBs = mbs[1], reusedMBs = mbs[2];
                const double ratio = filterMBs / zlibMBs;
                char line[512];
                snprintf(line, sizeof(line),
                         "| %s | %d | %s | %.1f | %.1f | %.2f | %s | %s | %.1f | %.2f |\n",
                         file.label, level, mode.name, filterMBs, zlibMBs, ratio,
                         target > 0 ? (target == 0.90 ? "0.90" : "0.97") : "-",
                         target > 0 ? (ratio >= target ? "yes" : "**no**") : "-", reusedMBs,
                         filterMBs / reusedMBs);
                table += line;
                fprintf(stderr,
                        "  %-11s L%d %-8s filter %7.1f MB/s (%zu B)  zlib %7.1f MB/s (%zu B)  "
                        "reused %7.1f MB/s\n",
                        file.label, level, mode.name, filterMBs, filterBytes, zlibMBs, zlibBytes,
                        reusedMBs);
            }
        }
    }
    // The whole-body engine against zlib's best case on the same held bodies: gzip, one call
    // per response. A build with zlib alone has no engine to show.
    if (WholeBodyEngineBuilt())
        table +=
            "\n### Whole-body engine (libdeflate) vs zlib reused, gzip, MB/s of input\n\n"
            "| File | Level | whole-body MB/s | zlib reused MB/s | ratio | whole-body bytes "
            "| zlib bytes |\n|---|---:|---:|---:|---:|---:|---:|\n";
    for (const CorpusFile& file : kFiles) {
        const std::string body = ReadFile(corpus + "/" + file.name);
        uint32_t bound = 0;
        if (!only.empty() || !WholeBodyOutputBound(ENCODER_GZIP, body.size(), &bound)) break;
        std::string coded(bound, '\0'), out(compressBound(body.size()) + 4096, '\0');
        const auto* input = reinterpret_cast<const uint8_t*>(body.data());
        for (int level : {1, 6}) {
            uint32_t wholeBytes = 0;
            z_stream reused{};
            deflateInit2(&reused, level, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY);
            const size_t zlibBytes = PlainZlib(body, level, false, &out, &reused);
            const std::vector<double> mbs =
                MeasureInTurns(body.size(), seconds,
                               {[&] {
                                    WholeBodyCompress(ENCODER_GZIP, level, input, body.size(),
                                                      reinterpret_cast<uint8_t*>(coded.data()),
                                                      bound, &wholeBytes);
                                },
                                [&] { PlainZlib(body, level, false, &out, &reused); }});
            deflateEnd(&reused);
            bool ok = false;
            if (testhost::Inflate(coded.substr(0, wholeBytes), 16 + 15, &ok) != body || !ok) {
                fprintf(stderr, "filter_bench: whole-body %s level %d is wrong\n", file.name,
                        level);
                failures++;
            }
            char line[256];
            snprintf(line, sizeof(line), "| %s | %d | %.1f | %.1f | %.2f | %u | %zu |\n",
                     file.label, level, mbs[0], mbs[1], mbs[0] / mbs[1], wholeBytes, zlibBytes);
            table += line;
        }
    }
    TerminateFilter(0);

    printf("%s", table.c_str());
    if (!output.empty()) {
        std::ofstream file(output, std::ios::binary);
        file << table;
        if (!file) {
            fprintf(stderr, "filter_bench: cannot write %s\n", output.c_str());
            return 1;
        }
    }
    return failures == 0 ? 0 : 1;
}
