#include "cgi_exchange.h"

#include <memory>
#include <utility>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "server_log.h"

namespace w3svc {

namespace asio = boost::asio;

namespace {

constexpr size_t kMaxHead = 64 * 1024;

// The program's output pipe with a read that gives up after a time-out. The state is shared
// with the timer's handler, which may run after the read has finished.
struct Pipe {
    explicit Pipe(asio::any_io_executor executor, int fd) : stream(executor, fd), timer(executor) {}
    asio::posix::stream_descriptor stream;
    asio::steady_timer timer;
    bool timedOut = false;
};

struct ReadResult {
    size_t bytes = 0;
    bool eof = false;
    bool timedOut = false;
};

asio::awaitable<ReadResult> ReadSome(std::shared_ptr<Pipe> pipe, char* buffer, size_t size,
                                     std::chrono::seconds timeout) {
    pipe->timer.expires_after(timeout);
    pipe->timer.async_wait([pipe](boost::system::error_code ec) {
        if (!ec) {
            pipe->timedOut = true;
            boost::system::error_code ignored;
            pipe->stream.cancel(ignored);
        }
    });
    boost::system::error_code ec;
    size_t n = co_await pipe->stream.async_read_some(asio::buffer(buffer, size),
                                                     asio::redirect_error(asio::use_awaitable, ec));
    pipe->timer.cancel();
    ReadResult result;
    result.bytes = n;
    result.timedOut = pipe->timedOut;
    result.eof = ec && !result.timedOut;
    co_return result;
}

// Gives a program that closed its output a moment to exit, then stops its group.
asio::awaitable<void> Reap(CgiProcess& process, asio::any_io_executor executor) {
    asio::steady_timer wait(executor);
    for (int i = 0; i < 50 && !process.TryReap(); ++i) {
        wait.expires_after(std::chrono::milliseconds(i < 10 ? 2 : 20));
        boost::system::error_code ec;
        co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    process.Kill();
}

asio::awaitable<bool> Fail(Channel& channel, const Request& request, int status) {
    StaticReply reply = ErrorReply(status, false);
    co_return co_await SendStaticReply(channel, request, reply);
}

bool IsNph(const MappedScript& script) {
    return script.scriptName.rfind("/cgi-bin/nph-", 0) == 0;
}

}  // namespace

asio::awaitable<bool> RunCgi(Channel& channel, const Request& request, const MappedScript& script,
                             const CgiSettings& settings) {
    CgiProcess process;
    std::string error;
    if (!process.Start(script.file, CgiEnvironment(request, script, settings.site), request.body,
                       &error)) {
        ServerLog(error);
        co_return co_await Fail(channel, request, 502);
    }
    auto executor = channel.Executor();
    auto pipe = std::make_shared<Pipe>(executor, process.TakeOutput());
    std::vector<char> buffer(16 * 1024);

    if (IsNph(script)) {
        // The program writes the whole response; it goes out as raw data with no
        // SEND_RESPONSE, and the connection ends with it.
        for (;;) {
            ReadResult r = co_await ReadSome(pipe, buffer.data(), buffer.size(), settings.timeout);
            if (r.bytes > 0) {
                channel.Session().SendRaw(buffer.data(), r.bytes);
                if (!co_await channel.Flush()) break;
            }
            if (r.eof || r.timedOut) break;
        }
        co_await Reap(process, executor);
        co_return false;
    }

    std::string output;
    CgiHead head;
    size_t bodyStart = 0;
    CgiParse state = CgiParse::kNeedMore;
    while (state == CgiParse::kNeedMore) {
        ReadResult r = co_await ReadSome(pipe, buffer.data(), buffer.size(), settings.timeout);
        output.append(buffer.data(), r.bytes);
        state = ParseCgiHead(output, &head, &bodyStart);
        if (state == CgiParse::kNeedMore && output.size() > kMaxHead) state = CgiParse::kMalformed;
        if (state != CgiParse::kNeedMore) break;
        if (r.timedOut || r.eof) {
            process.Kill();
            ServerLog(script.scriptName + (r.timedOut ? ": no response header in time"
                                                      : ": ended without a response header"));
            co_return co_await Fail(channel, request, r.timedOut ? 504 : 502);
        }
    }
    if (state == CgiParse::kMalformed) {
        process.Kill();
        ServerLog(script.scriptName + ": malformed response header");
        co_return co_await Fail(channel, request, 502);
    }

    bool bodiless = request.method == "HEAD" || head.status == 204 || head.status == 304;
    Framing framing = head.hasLength          ? Framing::kLength
                      : bodiless              ? Framing::kNone
                      : request.version == 11 ? Framing::kChunked
                                              : Framing::kClose;
    ResponseWriter writer(channel, request);
    bool reusable = co_await writer.Head(std::move(head.response), framing);
    uint64_t left = head.hasLength ? head.length : UINT64_MAX;
    auto relay = [&](const char* data, size_t size) -> asio::awaitable<bool> {
        size_t take = static_cast<size_t>(std::min<uint64_t>(size, left));
        left -= take;
        co_return co_await writer.Body(data, take);
    };
    if (reusable && bodyStart < output.size())
        reusable = co_await relay(output.data() + bodyStart, output.size() - bodyStart);
    bool complete = true;
    while (reusable && left > 0) {
        ReadResult r = co_await ReadSome(pipe, buffer.data(), buffer.size(), settings.timeout);
        if (r.bytes > 0) reusable = co_await relay(buffer.data(), r.bytes);
        if (r.timedOut) {
            ServerLog(script.scriptName + ": stopped, silent past the time-out");
            complete = false;
            break;
        }
        if (r.eof) break;
    }
    if (!complete) {
        process.Kill();
        co_return false;  // the body is cut short: only closing tells the client
    }
    if (reusable) reusable = co_await writer.End();
    co_await Reap(process, executor);
    co_return reusable&& framing != Framing::kClose && (!head.hasLength || left == 0);
}

}  // namespace w3svc
