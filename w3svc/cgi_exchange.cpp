#include "cgi_exchange.h"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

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

// A descriptor of the program (its output pipe, its pidfd) with a wait that gives up after a
// time-out. The state is shared with the timer's handler, which may run after the wait ended.
struct Watched {
    explicit Watched(asio::any_io_executor executor, int fd)
        : stream(executor, fd), timer(executor) {}
    asio::posix::stream_descriptor stream;
    asio::steady_timer timer;
    bool timedOut = false;
};

struct ReadResult {
    size_t bytes = 0;
    bool eof = false;
    bool timedOut = false;
};

asio::awaitable<ReadResult> ReadSome(std::shared_ptr<Watched> pipe, char* buffer, size_t size,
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

// Waits, no longer than `bound`, for a program that closed its output to exit, then stops its
// group. The program's pidfd becomes readable when it exits, so the answer ends without delay;
// without one (an old kernel, no descriptor left) the program is asked after it at intervals.
asio::awaitable<void> Reap(CgiProcess& process, asio::any_io_executor executor,
                           std::chrono::seconds bound) {
    const int fd =
        process.TryReap() ? -1 : static_cast<int>(syscall(SYS_pidfd_open, process.Pid(), 0));
    if (fd >= 0) {
        auto exit = std::make_shared<Watched>(executor, fd);
        exit->timer.expires_after(bound);
        exit->timer.async_wait([exit](boost::system::error_code ec) {
            if (!ec) exit->stream.cancel(ec);
        });
        boost::system::error_code ec;
        co_await exit->stream.async_wait(asio::posix::stream_descriptor::wait_read,
                                         asio::redirect_error(asio::use_awaitable, ec));
        exit->timer.cancel();
    }
    asio::steady_timer wait(executor);
    const auto until = std::chrono::steady_clock::now() + bound;
    for (int i = 0; fd < 0 && !process.TryReap() && std::chrono::steady_clock::now() < until; ++i) {
        wait.expires_after(std::chrono::milliseconds(i < 10 ? 2 : 20));
        boost::system::error_code ec;
        co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    process.TryReap();
    process.Kill();
}

// A program that fails, dies by a signal or has to be stopped has not produced a whole answer.
bool Succeeded(const CgiProcess& process) {
    const int status = process.ExitStatus();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

asio::awaitable<bool> ErrorAnswer(Channel& channel, const Request& request, int status) {
    StaticReply reply = ErrorReply(status, false);
    co_return co_await SendStaticReply(channel, request, reply);
}

// How much of a block of the program's body goes out now: nothing past its Content-Length
// (*left counts down), and the very last byte of it kept in *last until the program has ended.
size_t Portion(const char* data, size_t size, uint64_t* left, char* last) {
    size_t take = static_cast<size_t>(std::min<uint64_t>(size, *left));
    *left -= take;
    if (*left == 0 && take > 0) *last = data[--take];
    return take;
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
        co_return co_await ErrorAnswer(channel, request, 502);
    }
    auto executor = channel.Executor();
    auto pipe = std::make_shared<Watched>(executor, process.TakeOutput());
    std::vector<char> buffer(16 * 1024);

    if (IsNph(script)) {
        // The program writes the whole response; it goes out as raw data with no
        // SEND_RESPONSE, and the connection ends with it.
        bool sent = true, ended = false;
        while (sent && !ended) {
            ReadResult r = co_await ReadSome(pipe, buffer.data(), buffer.size(), settings.timeout);
            if (r.bytes > 0) {
                sent = channel.Session().SendRaw(buffer.data(), r.bytes);
                if (sent) sent = co_await channel.Flush();
            }
            ended = r.eof;
            if (r.timedOut) break;
        }
        if (ended) co_await Reap(process, executor, settings.timeout);
        if (!ended || !Succeeded(process)) {
            process.Kill();
            ServerLog(script.scriptName + ": answer cut short");
            channel.Fail();
        }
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
            co_return co_await ErrorAnswer(channel, request, r.timedOut ? 504 : 502);
        }
    }
    if (state == CgiParse::kMalformed) {
        process.Kill();
        ServerLog(script.scriptName + ": malformed response header");
        co_return co_await ErrorAnswer(channel, request, 502);
    }

    const bool bodiless = request.method == "HEAD" || head.status == 204 || head.status == 304;
    const Framing framing = head.hasLength          ? Framing::kLength
                            : bodiless              ? Framing::kNone
                            : request.version == 11 ? Framing::kChunked
                                                    : Framing::kClose;
    ResponseWriter writer(channel, request);
    // A response without a body waits for the program's end, so that its failure is a 502.
    bool sent = true;
    if (!bodiless) sent = co_await writer.Head(std::move(head.response), framing);
    // The program's success is known only once it has exited. Until then the response must not
    // look complete: the last chunk waits, and so does the last byte of a Content-Length.
    uint64_t left = head.hasLength ? head.length : UINT64_MAX;
    char last = 0;
    if (sent && !bodiless && bodyStart < output.size()) {
        const char* data = output.data() + bodyStart;
        sent = co_await writer.Body(data, Portion(data, output.size() - bodyStart, &left, &last));
    }
    // Read to the end of the output: bytes past a Content-Length are dropped, not left to
    // block the program.
    bool ended = false, timedOut = false;
    while (sent && !ended && !timedOut) {
        ReadResult r = co_await ReadSome(pipe, buffer.data(), buffer.size(), settings.timeout);
        if (r.bytes > 0 && !bodiless)
            sent =
                co_await writer.Body(buffer.data(), Portion(buffer.data(), r.bytes, &left, &last));
        ended = r.eof;
        timedOut = r.timedOut;
    }
    // Statements, not ?: around co_await (see connection.cpp).
    const char* failure = nullptr;
    if (timedOut) {
        failure = "silent past the time-out";
    } else if (ended) {
        co_await Reap(process, executor, settings.timeout);
        if (!Succeeded(process))
            failure = "failed";
        else if (!bodiless && left > 0 && head.hasLength)
            failure = "ended short of its Content-Length";
    }
    if (!sent || failure) {
        process.Kill();
        if (failure) ServerLog(script.scriptName + ": " + failure + ", answer cut short");
        if (bodiless) co_return co_await ErrorAnswer(channel, request, timedOut ? 504 : 502);
        channel.Fail();
        co_return false;
    }
    if (bodiless) sent = co_await writer.Head(std::move(head.response), framing);
    if (sent && !bodiless && head.length > 0) sent = co_await writer.Body(&last, 1);
    if (sent) sent = co_await writer.End();
    co_return sent&& framing != Framing::kClose;
}

}  // namespace w3svc
