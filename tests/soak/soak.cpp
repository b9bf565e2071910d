// Load driver of the soak test (tests/soak/run-soak starts the server and reads what this
// prints). Keeps N keep-alive connections busy on 127.0.0.1 with a weighted mix of pages and
// codings, undoes each response's coding and compares the body with the file it came from;
// opens a new connection every few seconds to time its first response against the load; at
// the end sends SIGTERM to the server under load and sorts the requests in flight by outcome.
//
// Usage: soak --port P --pid PID --items FILE --seconds S [--connections N] [--probe-every S]
//             [--stop-wait S]
// FILE: one item a line, "<weight> <url path> <file holding the expected body>".
#include <signal.h>
#include <zlib.h>

// Before Asio: its awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

struct Item {
    int weight;
    std::string path;
    std::string expected;
};

struct Settings {
    unsigned short port = 0;
    pid_t pid = 0;
    int seconds = 300;
    int connections = 64;
    int probeEvery = 5;
    int stopWait = 30;
    std::vector<Item> items;
};

const char* const kCodings[] = {"gzip", "deflate", "identity"};

// What one event loop saw; merged at the end.
struct Stats {
    uint64_t requests = 0;   // answered whole and correct before the stop
    uint64_t errors = 0;     // failed connections, statuses other than 200, time-outs
    uint64_t corrupt = 0;    // a body that does not decode to its file, or a coding not asked for
    uint64_t truncated = 0;  // a response that ended before its framing said
    uint64_t decodedBytes = 0;
    std::vector<uint32_t> micros;  // latency of each answered request before the stop
    std::vector<double> probes;    // seconds to a new connection's first whole response
    uint64_t inFlightAtStop = 0, stopAnswered = 0, stopTruncated = 0, stopReset = 0;
    std::vector<std::string> samples;  // the first few error descriptions

    void Note(const std::string& what) {
        if (samples.size() < 8) samples.push_back(what);
    }
};

struct Shared {
    Settings settings;
    std::vector<int> wheel;  // item indices, each repeated by its weight
    std::atomic<bool> stopping{false};
    std::atomic<Clock::rep> stopAt{Clock::time_point::max().time_since_epoch().count()};

    bool AfterStop(Clock::time_point t) const { return t.time_since_epoch().count() > stopAt; }
};

// Undoes a content coding; false when the data is damaged or does not end its stream.
bool Decode(const std::string& coding, const std::string& body, std::string* out) {
    if (coding.empty()) {
        *out = body;
        return true;
    }
    int bits;
    if (coding == "gzip") {
        bits = 16 + 15;
    } else if (coding == "deflate") {
        // zlib-wrapped or raw: both are met in the wild.
        bool wrapped =
            body.size() >= 2 && (static_cast<uint8_t>(body[0]) & 0x0f) == 8 &&
            ((static_cast<uint8_t>(body[0]) << 8) | static_cast<uint8_t>(body[1])) % 31 == 0;
        bits = wrapped ? 15 : -15;
    } else {
        return false;
    }
    z_stream z{};
    if (inflateInit2(&z, bits) != Z_OK) return false;
    out->clear();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    z.avail_in = static_cast<uInt>(body.size());
    int result = Z_OK;
    char chunk[65536];
    while (result == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        result = inflate(&z, Z_NO_FLUSH);
        out->append(chunk, sizeof chunk - z.avail_out);
        if (result == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    inflateEnd(&z);
    return result == Z_STREAM_END && z.avail_in == 0;
}

enum class Outcome { Ok, Error, Corrupt, Truncated, Reset };

struct Exchange {
    Outcome outcome = Outcome::Error;
    bool keepAlive = false;
    std::string what;
};

// One request on an open stream: writes it, reads the whole response and checks its body.
asio::awaitable<Exchange> Fetch(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                const Item& item, const char* coding) {
    Exchange result;
    http::request<http::empty_body> request{http::verb::get, item.path, 11};
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::accept_encoding, coding);
    request.set(http::field::user_agent, "tarvex-soak");
    boost::system::error_code ec;
    stream.expires_after(std::chrono::seconds(60));
    co_await http::async_write(stream, request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        result.outcome = Outcome::Reset;
        result.what = "write: " + ec.message();
        co_return result;
    }
    http::response_parser<http::string_body> parser;
    parser.body_limit(256 * 1024 * 1024);
    co_await http::async_read(stream, buffer, parser,
                              asio::redirect_error(asio::use_awaitable, ec));
    stream.expires_never();
    if (ec) {
        // Nothing of the response at all is a reset; part of it is a truncation.
        bool nothing = !parser.got_some() && buffer.size() == 0;
        result.outcome = nothing ? Outcome::Reset : Outcome::Truncated;
        result.what = item.path + " " + coding + ": " + ec.message();
        co_return result;
    }
    const auto& response = parser.get();
    result.keepAlive = response.keep_alive();
    if (response.result_int() != 200) {
        result.what =
            item.path + " " + coding + ": status " + std::to_string(response.result_int());
        co_return result;
    }
    std::string coding_used(response[http::field::content_encoding]);
    std::string body;
    const bool allowed = coding_used.empty() || coding_used == coding;
    if (!allowed || !Decode(coding_used, response.body(), &body) || body != item.expected) {
        result.outcome = Outcome::Corrupt;
        result.what = item.path + " " + coding + ": body differs (coding '" + coding_used + "', " +
                      std::to_string(body.size()) + " of " + std::to_string(item.expected.size()) +
                      " bytes)";
        co_return result;
    }
    result.outcome = Outcome::Ok;
    co_return result;
}

asio::awaitable<void> Pause(std::chrono::milliseconds time) {
    asio::steady_timer timer(co_await asio::this_coro::executor, time);
    co_await timer.async_wait(asio::use_awaitable);
}

// One load connection: requests back to back until the stop, reconnecting when the server
// closes. Requests sent before the stop and ended after it are sorted into the stop's counts.
asio::awaitable<void> Client(Shared& shared, Stats& stats, unsigned seed) {
    auto executor = co_await asio::this_coro::executor;
    std::mt19937 random(seed);
    const tcp::endpoint server(asio::ip::make_address("127.0.0.1"), shared.settings.port);
    while (!shared.stopping) {
        beast::tcp_stream stream(executor);
        boost::system::error_code ec;
        stream.expires_after(std::chrono::seconds(10));
        co_await stream.async_connect(server, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (shared.stopping) break;
            stats.errors++;
            stats.Note("connect: " + ec.message());
            co_await Pause(std::chrono::milliseconds(100));
            continue;
        }
        beast::flat_buffer buffer;
        for (bool open = true; open && !shared.stopping;) {
            const Item& item = shared.settings.items[shared.wheel[random() % shared.wheel.size()]];
            const char* coding = kCodings[random() % 3];
            const auto start = Clock::now();
            const Exchange exchange = co_await Fetch(stream, buffer, item, coding);
            const auto end = Clock::now();
            open = exchange.keepAlive && exchange.outcome == Outcome::Ok;
            if (shared.AfterStop(end)) {  // in flight when the stop came
                stats.inFlightAtStop++;
                if (exchange.outcome == Outcome::Ok)
                    stats.stopAnswered++;
                else if (exchange.outcome == Outcome::Reset)
                    stats.stopReset++;
                else if (exchange.outcome == Outcome::Truncated)
                    stats.stopTruncated++;
                if (exchange.outcome == Outcome::Corrupt) {
                    stats.corrupt++;
                    stats.Note(exchange.what);
                } else if (exchange.outcome == Outcome::Error) {
                    stats.errors++;
                    stats.Note(exchange.what);
                }
                break;
            }
            switch (exchange.outcome) {
                case Outcome::Ok:
                    stats.requests++;
                    stats.decodedBytes += item.expected.size();
                    stats.micros.push_back(static_cast<uint32_t>(
                        std::chrono::duration_cast<std::chrono::microseconds>(end - start)
                            .count()));
                    break;
                case Outcome::Corrupt:
                    stats.corrupt++;
                    break;
                case Outcome::Truncated:
                    stats.truncated++;
                    break;
                case Outcome::Error:
                case Outcome::Reset:
                    stats.errors++;
                    break;
            }
            if (exchange.outcome != Outcome::Ok) stats.Note(exchange.what);
        }
    }
}

// Every few seconds a new connection: the time from connecting to its first whole response.
asio::awaitable<void> Prober(Shared& shared, Stats& stats, const Item& item) {
    auto executor = co_await asio::this_coro::executor;
    const tcp::endpoint server(asio::ip::make_address("127.0.0.1"), shared.settings.port);
    const auto every = std::chrono::seconds(shared.settings.probeEvery);
    for (auto next = Clock::now() + every; !shared.stopping; next += every) {
        while (Clock::now() < next && !shared.stopping)
            co_await Pause(std::chrono::milliseconds(100));
        if (shared.stopping) break;
        beast::tcp_stream stream(executor);
        beast::flat_buffer buffer;
        boost::system::error_code ec;
        const auto start = Clock::now();
        stream.expires_after(std::chrono::seconds(60));
        co_await stream.async_connect(server, asio::redirect_error(asio::use_awaitable, ec));
        // An if, not ?: (GCC 12 mishandles a co_await in a conditional expression).
        Exchange exchange{Outcome::Error, false, "connect: " + ec.message()};
        if (!ec) exchange = co_await Fetch(stream, buffer, item, "gzip");
        if (shared.AfterStop(Clock::now())) break;
        if (exchange.outcome == Outcome::Ok) {
            stats.probes.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        } else {
            stats.errors++;
            stats.Note("probe: " + exchange.what);
        }
    }
}

bool ReadSettings(int argc, char** argv, Settings* settings) {
    std::string items;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--port")
            settings->port = static_cast<unsigned short>(std::stoi(value));
        else if (name == "--pid")
            settings->pid = std::stoi(value);
        else if (name == "--seconds")
            settings->seconds = std::stoi(value);
        else if (name == "--connections")
            settings->connections = std::stoi(value);
        else if (name == "--probe-every")
            settings->probeEvery = std::stoi(value);
        else if (name == "--stop-wait")
            settings->stopWait = std::stoi(value);
        else if (name == "--items")
            items = value;
        else
            return false;
    }
    std::ifstream list(items);
    for (std::string line; std::getline(list, line);) {
        std::istringstream fields(line);
        Item item;
        std::string file;
        if (!(fields >> item.weight >> item.path >> file) || item.weight < 1) return false;
        std::ifstream body(file, std::ios::binary);
        if (!body) return false;
        item.expected.assign(std::istreambuf_iterator<char>(body),
                             std::istreambuf_iterator<char>());
        settings->items.push_back(std::move(item));
    }
    return settings->port && settings->pid > 0 && settings->seconds > 0 &&
           settings->connections > 0 && settings->probeEvery > 0 && !settings->items.empty();
}

}  // namespace

int main(int argc, char** argv) {
    Shared shared;
    if (!ReadSettings(argc, argv, &shared.settings)) {
        fprintf(stderr,
                "usage: soak --port P --pid PID --items FILE --seconds S [--connections N] "
                "[--probe-every S] [--stop-wait S]\n");
        return 2;
    }
    const Settings& settings = shared.settings;
    for (size_t i = 0; i < settings.items.size(); i++)
        shared.wheel.insert(shared.wheel.end(), settings.items[i].weight, static_cast<int>(i));

    // Two event loops on two threads, the connections shared out between them.
    constexpr int kLoops = 2;
    std::vector<std::unique_ptr<asio::io_context>> loops;
    std::vector<Stats> stats(kLoops + 1);
    for (int i = 0; i < kLoops; i++) loops.push_back(std::make_unique<asio::io_context>(1));
    for (int c = 0; c < settings.connections; c++)
        asio::co_spawn(*loops[c % kLoops], Client(shared, stats[c % kLoops], 1000u + c),
                       asio::detached);
    // The probe asks for the smallest item; its stats are kept apart from the load's.
    const Item& smallest = *std::min_element(
        settings.items.begin(), settings.items.end(),
        [](const Item& a, const Item& b) { return a.expected.size() < b.expected.size(); });
    asio::co_spawn(*loops[0], Prober(shared, stats[kLoops], smallest), asio::detached);
    std::vector<std::thread> threads;
    for (auto& loop : loops) threads.emplace_back([&loop] { loop->run(); });

    std::this_thread::sleep_for(std::chrono::seconds(settings.seconds));
    // The stop under load: every request sent before this instant and not yet answered is in
    // flight.
    shared.stopAt = Clock::now().time_since_epoch().count();
    shared.stopping = true;
    kill(settings.pid, SIGTERM);
    const auto limit = Clock::now() + std::chrono::seconds(settings.stopWait);
    bool hung = false;
    for (auto& loop : loops) {
        while (!loop->stopped() && Clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!loop->stopped()) {
            hung = true;
            loop->stop();
        }
    }
    for (auto& thread : threads) thread.join();

    Stats total;
    for (Stats& s : stats) {
        total.requests += s.requests;
        total.errors += s.errors;
        total.corrupt += s.corrupt;
        total.truncated += s.truncated;
        total.decodedBytes += s.decodedBytes;
        total.inFlightAtStop += s.inFlightAtStop;
        total.stopAnswered += s.stopAnswered;
        total.stopTruncated += s.stopTruncated;
        total.stopReset += s.stopReset;
        total.micros.insert(total.micros.end(), s.micros.begin(), s.micros.end());
        total.probes.insert(total.probes.end(), s.probes.begin(), s.probes.end());
        for (auto& sample : s.samples) total.Note(sample);
    }
    std::sort(total.micros.begin(), total.micros.end());
    std::sort(total.probes.begin(), total.probes.end());
    auto percentile = [&](double p) {
        if (total.micros.empty()) return 0.0;
        size_t at = std::min(total.micros.size() - 1, static_cast<size_t>(p * total.micros.size()));
        return total.micros[at] / 1e6;
    };
    const uint64_t slow = static_cast<uint64_t>(
        total.micros.end() - std::upper_bound(total.micros.begin(), total.micros.end(), 2000000u));
    printf("requests=%llu\nerrors=%llu\ncorrupt=%llu\ntruncated=%llu\ndecoded_mb=%.1f\n",
           static_cast<unsigned long long>(total.requests),
           static_cast<unsigned long long>(total.errors),
           static_cast<unsigned long long>(total.corrupt),
           static_cast<unsigned long long>(total.truncated), total.decodedBytes / 1048576.0);
    printf("p50=%.4f\np99=%.4f\nmax=%.4f\nover_2s=%llu\n", percentile(0.50), percentile(0.99),
           total.micros.empty() ? 0.0 : total.micros.back() / 1e6,
           static_cast<unsigned long long>(slow));
    printf("probes=%zu\nprobe_median=%.4f\nprobe_max=%.4f\n", total.probes.size(),
           total.probes.empty() ? 0.0 : total.probes[total.probes.size() / 2],
           total.probes.empty() ? 0.0 : total.probes.back());
    printf(
        "in_flight_at_stop=%llu\nstop_answered=%llu\nstop_truncated=%llu\nstop_reset=%llu\nstop_"
        "hung=%d\n",
        static_cast<unsigned long long>(total.inFlightAtStop),
        static_cast<unsigned long long>(total.stopAnswered),
        static_cast<unsigned long long>(total.stopTruncated),
        static_cast<unsigned long long>(total.stopReset), hung ? 1 : 0);
    for (const std::string& sample : total.samples) fprintf(stderr, "soak: %s\n", sample.c_str());
    return 0;
}
