#include "connection.h"

#include <sys/sendfile.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "cgi_exchange.h"
#include "response_writer.h"
#include "server_identity.h"
#include "server_log.h"
#include "static_files.h"
#include "str.h"
#include "urlmap.h"

namespace w3svc {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

using RequestParser = http::request_parser<http::string_body>;

// ReadHead's answer when the client left in the middle of a request.
constexpr int kClientLeft = -1;

// Output memory a connection keeps between writes: enough for a small response, so that an
// idle kept-alive connection holds little (a server may have many thousands of them).
constexpr size_t kKeptOutput = 16 * 1024;
// How long a closing connection drains what the client still sends.
constexpr unsigned kLingerSeconds = 2;
// One sendfile call at most: a large file leaves in steps, so that a time-out or a stop is seen.
constexpr uint64_t kSendFileStep = 1 << 20;

bool KnownMethod(const std::string& m) {
    for (const char* known :
         {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"})
        if (m == known) return true;
    return false;
}

// Every coding named in Transfer-Encoding must be one we can undo; only chunked is
// (RFC 9112 section 6.1: 501 for an unknown transfer coding).
bool OnlyChunked(std::string_view value) {
    const char* member = nullptr;
    size_t length = 0;
    bool any = false;
    for (const char* cursor = value.data();
         StrNextListMember(&cursor, value.data() + value.size(), &member, &length);) {
        if (!EqualNoCase(std::string_view(member, length), "chunked")) return false;
        any = true;
    }
    return any;
}

class ConnectionImpl : public ConnectionHandle,
                       public Channel,
                       public WireSink,
                       public std::enable_shared_from_this<ConnectionImpl> {
public:
    ConnectionImpl(tcp::socket socket, Site& site, std::function<void()> onEnd)
        : socket_(std::move(socket)),
          deadline_(socket_.get_executor()),
          idleWatchdog_(socket_.get_executor()),
          site_(site),
          onEnd_(std::move(onEnd)) {
        // Writes and sendfile are tried at once and reads wait in the event loop: no call on
        // this socket may block the thread. A socket that cannot be made so is not served.
        boost::system::error_code ec;
        socket_.non_blocking(true, ec);
        dead_ = static_cast<bool>(ec);
        session_.emplace(*site_.filters, *this);
        cgi_.site.documentRoot = site_.options.documentRoot;
        cgi_.timeout = std::chrono::seconds(site_.options.cgiTimeout);
    }

    ~ConnectionImpl() override {
        session_.reset();  // the filters hear of the end before the server may terminate them
        if (onEnd_) onEnd_();
    }

    static asio::awaitable<void> Run(std::shared_ptr<ConnectionImpl> self);

    void CloseWhenIdle() override {
        asio::post(socket_.get_executor(), [self = shared_from_this()] {
            self->closeRequested_ = true;
            // The wait for the next request ends; what has arrived by then is still served.
            if (self->idle_) {
                boost::system::error_code ec;
                self->socket_.cancel(ec);
            }
        });
    }

    FilterSession& Session() override { return *session_; }
    asio::any_io_executor Executor() override { return socket_.get_executor(); }
    bool Stopping() const override { return site_.stopping || closeRequested_; }

    void Fail() override {
        failed_ = true;
        session_->Break();
    }

    bool Wire(const char* data, size_t size) override {
        if (dead_) return false;
        tap_.Observe(data, size);
        out_.append(data, size);
        return true;
    }

    asio::awaitable<bool> Flush() override {
        while (!out_.empty() && !dead_) {
            // The two buffers swap roles, so that their memory serves the next responses.
            sending_.swap(out_);
            out_.clear();
            // Most responses fit in the socket's send buffer: written at once, they need no
            // time-out and no trip through the event loop. The rest waits for the client.
            boost::system::error_code ec;
            size_t written = WriteNow(&ec);
            if (!ec && written < sending_.size()) {
                ArmDeadline(site_.options.sendTimeout);
                co_await asio::async_write(socket_, asio::buffer(sending_) + written,
                                           asio::redirect_error(asio::use_awaitable, ec));
                if (deadlineHit_) ec = asio::error::timed_out;
                DisarmDeadline();
            }
            if (ec) dead_ = true;
            if (sending_.capacity() > kKeptOutput) std::string().swap(sending_);
        }
        co_return !dead_;
    }

    asio::awaitable<bool> SendFile(int fd, uint64_t offset, uint64_t length) override {
        if (!co_await Flush()) co_return false;
        boost::system::error_code ec;
        off_t at = static_cast<off_t>(offset);
        uint64_t left = length;
        while (left > 0 && !dead_ && !ec) {
            ssize_t n = ::sendfile(socket_.native_handle(), fd, &at,
                                   static_cast<size_t>(std::min<uint64_t>(left, kSendFileStep)));
            if (n > 0) {
                tap_.ObserveBodyBytes(static_cast<uint64_t>(n));
                left -= static_cast<uint64_t>(n);
            } else if (n == 0) {
                break;  // the file shrank
            } else if (errno == EAGAIN) {
                // The client is slow: wait for room in the socket, no longer than a write may take.
                ArmDeadline(site_.options.sendTimeout);
                co_await socket_.async_wait(tcp::socket::wait_write,
                                            asio::redirect_error(asio::use_awaitable, ec));
                if (deadlineHit_) ec = asio::error::timed_out;
                DisarmDeadline();
            } else if (errno != EINTR) {
                dead_ = true;
            }
        }
        if (ec) dead_ = true;
        co_return !dead_ && left == 0;
    }

private:
    // Reads what has arrived without waiting: a request sent before the stop is answered.
    void ReadArrived() {
        boost::system::error_code ec;
        if (!socket_.is_open()) return;
        size_t n = socket_.read_some(buffer_.prepare(4096), ec);
        buffer_.commit(ec ? 0 : n);
    }

    // Writes what the socket takes without waiting; *ec only for a failure.
    size_t WriteNow(boost::system::error_code* ec) {
        size_t written = 0;
        while (!*ec && written < sending_.size()) {
            written += socket_.write_some(asio::buffer(sending_) + written, *ec);
        }
        if (*ec == asio::error::would_block || *ec == asio::error::try_again) *ec = {};
        return written;
    }

    // One request, from waiting for it to the access-log line. Returns whether the connection
    // carries another.
    asio::awaitable<bool> ServeOne(bool first);
    asio::awaitable<bool> WaitForRequest(bool first);
    asio::awaitable<int> ReadHead(RequestParser& parser);
    Request TakeHead(const RequestParser::value_type& message, size_t* headerBytes);
    int Refusal(const Request& request, size_t headerBytes) const;
    asio::awaitable<bool> ReadBody(RequestParser& parser, Request& request, bool expectsContinue);
    asio::awaitable<bool> Respond(Request& request, bool reusable, bool bodyPending);
    asio::awaitable<bool> EndRequest(const Request& request, bool reusable);
    asio::awaitable<bool> Dispatch(Request& request);
    asio::awaitable<bool> Reject(int status, const Request* request);
    asio::awaitable<void> SendBare(int status);
    asio::awaitable<void> LingeringClose();
    int StatusForHeaderError(const boost::system::error_code& ec, std::string_view target);
    void FillEndpoints(Request* request);
    void LogRequest(const Request& request);

    // Reading a request uses a deadline of its own: the stream's time-out would close the
    // socket, and a slow client is owed a 408 first.
    void ArmDeadline(unsigned seconds) {
        deadlineHit_ = false;
        deadline_.expires_after(std::chrono::seconds(seconds));
        deadline_.async_wait([self = shared_from_this(),
                              generation = ++deadlineGeneration_](boost::system::error_code ec) {
            if (ec || generation != self->deadlineGeneration_) return;
            self->deadlineHit_ = true;
            self->socket_.cancel(ec);
        });
    }
    void DisarmDeadline() {
        ++deadlineGeneration_;
        deadline_.cancel();
    }

    // The wait for the next request is timed by a watchdog that is armed once and moved only
    // when it fires: re-arming a timer for every request of a kept-alive connection would
    // change the event loop's earliest timer, a system call, on nearly every request.
    void WatchIdle(std::chrono::seconds limit) {
        idleUntil_ = Clock::now() + limit;
        // A shorter limit than the one it waits for (the idle time-out below the header one)
        // moves it at once.
        if (!watchdogArmed_ || idleWatchdog_.expiry() > idleUntil_) ArmWatchdog();
    }
    void ArmWatchdog() {
        watchdogArmed_ = true;
        idleWatchdog_.expires_at(idleUntil_);
        idleWatchdog_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (ec) return;  // moved, or the connection ended
            self->watchdogArmed_ = false;
            if (!self->idle_) return;  // busy: the next wait arms it again
            if (Clock::now() < self->idleUntil_) return self->ArmWatchdog();
            self->socket_.cancel(ec);  // waited too long for a request
        });
    }

    tcp::socket socket_;
    asio::steady_timer deadline_;
    uint64_t deadlineGeneration_ = 0;
    bool deadlineHit_ = false;
    asio::steady_timer idleWatchdog_;
    Clock::time_point idleUntil_;
    bool watchdogArmed_ = false;
    beast::flat_buffer buffer_;
    Site& site_;
    std::function<void()> onEnd_;
    std::optional<FilterSession> session_;
    CgiSettings cgi_;
    std::string out_;      // bytes for the client, not yet written
    std::string sending_;  // bytes being written
    WireTap tap_;
    Clock::time_point started_;
    bool endpointsKnown_ = false;
    std::string remoteAddr_, localAddr_;
    uint16_t remotePort_ = 0, localPort_ = 0;
    uint64_t received_ = 0;
    bool dead_ = false;
    bool idle_ = false;  // waiting for the first byte of a request
    bool closeRequested_ = false;
    bool failed_ = false;        // the response in progress could not be completed (Fail)
    bool resetOnClose_ = false;  // ... and only a reset shows the client that it is cut
};

asio::awaitable<void> ConnectionImpl::Run(std::shared_ptr<ConnectionImpl> self) {
    // Statements rather than && around co_await (GCC 12 evaluates a co_await inside ?:
    // whichever branch is taken; && is not trusted either).
    for (bool first = true; !self->dead_; first = false) {
        if (!co_await self->ServeOne(first)) break;
        // Pipelined requests already read are not served back to back: the other
        // connections of this loop get their turn first.
        if (self->buffer_.size() != 0)
            co_await asio::post(self->socket_.get_executor(), asio::use_awaitable);
    }
    co_await self->LingeringClose();
    self->idleWatchdog_.cancel();  // its pending wait holds the connection
}

asio::awaitable<void> ConnectionImpl::LingeringClose() {
    boost::system::error_code ec;
    if (resetOnClose_) {
        // An abortive close (RST): a client reading a body that ends with the connection
        // sees an error rather than a normal end.
        socket_.set_option(asio::socket_base::linger(true, 0), ec);
        socket_.close(ec);
        co_return;
    }
    // Shut our side first and drain what the client still sends for a moment, so that unread
    // request bytes do not make the kernel reset the connection before the client has read
    // the response (RFC 9112 section 9.6).
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (!dead_ && !ec) {
        char sink[4096];
        size_t drained = 0;
        ArmDeadline(kLingerSeconds);
        while (!ec && drained < (1 << 20)) {
            drained += co_await socket_.async_read_some(
                asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
        }
        DisarmDeadline();
    }
    socket_.close(ec);
}

void ConnectionImpl::FillEndpoints(Request* request) {
    // A connection's addresses do not change: asked for once, with its first request.
    if (!endpointsKnown_) {
        endpointsKnown_ = true;
        boost::system::error_code ec;
        auto remote = socket_.remote_endpoint(ec);
        if (!ec) {
            remoteAddr_ = remote.address().to_string();
            remotePort_ = remote.port();
        }
        auto local = socket_.local_endpoint(ec);
        if (!ec) {
            localAddr_ = local.address().to_string();
            localPort_ = local.port();
        }
    }
    request->remoteAddr = remoteAddr_;
    request->remotePort = remotePort_;
    request->localAddr = localAddr_;
    request->localPort = localPort_;
}

int ConnectionImpl::StatusForHeaderError(const boost::system::error_code& ec,
                                         std::string_view target) {
    if (ec == http::error::body_limit) return 413;
    if (ec == http::error::header_limit) {
        // The limit covers the request line and the fields; which of them is too long decides
        // between 414 and 431. A request line the parser has read is gone from the buffer, and
        // its target tells; otherwise the buffer still starts with the request line.
        if (!target.empty()) return target.size() > site_.options.maxUri ? 414 : 431;
        auto data = buffer_.data();
        std::string_view text(static_cast<const char*>(data.data()), data.size());
        size_t eol = text.find('\n');
        return (eol == std::string_view::npos || eol > site_.options.maxUri + 16) ? 414 : 431;
    }
    return 400;
}

asio::awaitable<bool> ConnectionImpl::ServeOne(bool first) {
    if (!co_await WaitForRequest(first)) co_return false;
    started_ = Clock::now();
    tap_.Reset(false);
    RequestParser parser;
    int headStatus = co_await ReadHead(parser);
    if (headStatus == kClientLeft) co_return false;
    if (headStatus != 0) co_return co_await Reject(headStatus, nullptr);
    size_t headerBytes = 0;
    Request request = TakeHead(parser.get(), &headerBytes);
    int refusal = Refusal(request, headerBytes);
    if (refusal != 0) co_return co_await Reject(refusal, &request);
    const bool expectsContinue = request.headers.Find("Expect") != nullptr;

    // The request is sound: from here on the filters see it.
    session_->BeginRequest(&request);
    session_->PreprocHeaders();
    const bool bodyRead = co_await ReadBody(parser, request, expectsContinue);
    const bool bodyPending = !parser.is_done();
    const bool answered = co_await Respond(request, bodyRead, bodyPending);
    const bool ended = co_await EndRequest(request, answered);
    co_return ended && !bodyPending && !session_->Outcome().close && request.keepAlive &&
        tap_.AllowsReuse(request.version) && !Stopping();
}

// Between requests: wait for the first byte of the next one, and close quietly when none comes
// in time. Once the server stops nothing more is waited for, but a request that has arrived is
// answered (with "Connection: close"). Returns whether there is a request to read.
asio::awaitable<bool> ConnectionImpl::WaitForRequest(bool first) {
    boost::system::error_code ec;
    if (buffer_.size() == 0 && !Stopping()) {
        auto wait = first ? site_.options.headerTimeout : site_.options.idleTimeout;
        WatchIdle(std::chrono::seconds(wait));
        idle_ = true;
        size_t n = co_await socket_.async_read_some(buffer_.prepare(4096),
                                                    asio::redirect_error(asio::use_awaitable, ec));
        idle_ = false;
        buffer_.commit(n);
        if (ec && !Stopping()) co_return false;
    }
    if (buffer_.size() == 0 && Stopping()) ReadArrived();
    co_return buffer_.size() != 0;
}

// Reads the header block within the size and time limits. Returns 0 once it is read,
// kClientLeft when the client left in the middle of it, else the status that refuses it.
asio::awaitable<int> ConnectionImpl::ReadHead(RequestParser& parser) {
    parser.header_limit(static_cast<std::uint32_t>(site_.options.maxUri + site_.options.maxHeader));
    parser.body_limit(site_.options.maxBody);
    // The header block usually arrives whole with the first read: parsed here, it needs no
    // deadline and no trip through the event loop. Otherwise the rest is read under the
    // header time-out.
    boost::system::error_code ec;
    deadlineHit_ = false;
    size_t parsed = parser.put(buffer_.data(), ec);
    buffer_.consume(parsed);
    if (ec == http::error::need_more) {
        ec = {};
        ArmDeadline(site_.options.headerTimeout);
        co_await http::async_read_header(socket_, buffer_, parser,
                                         asio::redirect_error(asio::use_awaitable, ec));
        DisarmDeadline();
    }
    if (deadlineHit_) co_return 408;
    if (ec == http::error::end_of_stream || ec == asio::error::eof ||
        ec == asio::error::connection_reset)
        co_return kClientLeft;
    if (ec) {
        auto target = parser.get().target();
        co_return StatusForHeaderError(ec, std::string_view(target.data(), target.size()));
    }
    co_return 0;
}

// The parsed head as the server's request; counts the bytes received so far.
Request ConnectionImpl::TakeHead(const RequestParser::value_type& message, size_t* headerBytes) {
    Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.version = static_cast<int>(message.version());
    request.keepAlive = message.keep_alive();
    *headerBytes = 0;
    for (const auto& field : message) {
        std::string_view name(field.name_string().data(), field.name_string().size());
        std::string_view value(field.value().data(), field.value().size());
        request.headers.Add(name, value);
        *headerBytes += name.size() + value.size() + 4;
    }
    received_ = request.method.size() + request.target.size() + 12 + *headerBytes;
    FillEndpoints(&request);
    return request;
}

// The status that refuses a request the server cannot accept, or 0.
int ConnectionImpl::Refusal(const Request& request, size_t headerBytes) const {
    if (request.version != 10 && request.version != 11) return 505;
    if (request.target.size() > site_.options.maxUri) return 414;
    if (headerBytes > site_.options.maxHeader) return 431;
    size_t hosts = 0;
    for (const auto& field : request.headers.Fields()) hosts += EqualNoCase(field.first, "Host");
    if (hosts > 1 || (request.version == 11 && hosts == 0)) return 400;  // RFC 9112 section 3.2
    if (const std::string* te = request.headers.Find("Transfer-Encoding")) {
        if (request.version == 10) return 400;
        if (!OnlyChunked(*te)) return 501;
    }
    const std::string* expect = request.headers.Find("Expect");
    if (expect && !EqualNoCase(*expect, "100-continue")) return 417;
    return 0;
}

// Sends what the filters wrote so far, then reads the body unless the filters have answered
// ("100 Continue" first when the client waits for it). A body that cannot be read is answered
// here. Returns whether the connection is still usable.
asio::awaitable<bool> ConnectionImpl::ReadBody(RequestParser& parser, Request& request,
                                               bool expectsContinue) {
    // No coroutine for nothing to write. (An if, not ?: , whose co_await GCC 12 evaluates
    // whichever branch is taken.)
    bool reusable = !dead_;
    if (!out_.empty()) reusable = co_await Flush();
    const FilterOutcome& outcome = session_->Outcome();
    if (!reusable || outcome.answered || outcome.error || parser.is_done()) co_return reusable;
    if (expectsContinue && request.version == 11) {
        ResponseWriter interim(*this, request);
        reusable = co_await interim.Continue();
    }
    boost::system::error_code ec;
    ArmDeadline(site_.options.bodyTimeout);
    co_await http::async_read(socket_, buffer_, parser,
                              asio::redirect_error(asio::use_awaitable, ec));
    DisarmDeadline();
    if (!ec) {
        request.body = std::move(parser.get().body());
        received_ += request.body.size();
    } else if (reusable) {
        int status = deadlineHit_ ? 408 : ec == http::error::body_limit ? 413 : 400;
        if (status == 400 && (ec == http::error::end_of_stream || ec == asio::error::eof))
            dead_ = true;  // the client is gone; nobody to answer
        else {
            StaticReply reply = ErrorReply(status, true);
            co_await SendStaticReply(*this, request, reply);
        }
        reusable = false;
    }
    co_return reusable;
}

// A 500 when a filter failed before any header block went out; else the static file or CGI
// handler, unless the filters answered or the body was not read.
asio::awaitable<bool> ConnectionImpl::Respond(Request& request, bool reusable, bool bodyPending) {
    const FilterOutcome& outcome = session_->Outcome();
    if (outcome.error && !tap_.HeaderSeen()) {
        StaticReply reply = ErrorReply(500, true);
        co_await SendStaticReply(*this, request, reply);
        co_return false;
    }
    if (!reusable || outcome.answered || bodyPending) co_return reusable;
    tap_.SetHeadRequest(request.method == "HEAD");
    co_return co_await Dispatch(request);
}

// END_OF_REQUEST, the last bytes out and the access-log line. Returns `reusable`, unless the
// client is gone.
asio::awaitable<bool> ConnectionImpl::EndRequest(const Request& request, bool reusable) {
    session_->EndOfRequest();
    // A local rather than an assignment to `reusable`: GCC 12 lost `this` in this coroutine
    // when it assigned to its by-value parameter.
    bool delivered = !dead_;
    if (!out_.empty()) delivered = co_await Flush();
    if (failed_) {
        // A failed response of which nothing went out (a filter held it) is answered with a
        // 502 of the server's own; one partly sent is cut off.
        if (delivered && tap_.BytesWritten() == 0)
            co_await SendBare(502);
        else
            resetOnClose_ = !tap_.CutShows();
        delivered = false;
    }
    LogRequest(request);
    if (!delivered) co_return false;
    co_return reusable;
}

asio::awaitable<bool> ConnectionImpl::Dispatch(Request& request) {
    MappedPath decoded = DecodeUrlPath(request.Path());
    if (decoded.status == 0 && IsCgiPath(decoded.decoded)) {
        MappedScript script = MapScript(decoded.decoded, site_.options.cgiBin);
        if (script.status == 0) co_return co_await RunCgi(*this, request, script, cgi_);
        decoded.status = script.status;
    }
    if (decoded.status == 0 && request.method != "GET" && request.method != "HEAD" &&
        !KnownMethod(request.method))
        decoded.status = 501;
    if (decoded.status != 0) {
        StaticReply reply = ErrorReply(decoded.status, false);
        co_return co_await SendStaticReply(*this, request, reply);
    }
    StaticReply reply =
        ServeStatic(request, MapUrl(request.Path(), *site_.root), *site_.root, site_.mime);
    co_return co_await SendStaticReply(*this, request, reply);
}

asio::awaitable<bool> ConnectionImpl::Reject(int status, const Request* request) {
    // Answered by the server alone: a request it could not read never reaches the filters.
    co_await SendBare(status);
    Request unknown;
    if (!request) FillEndpoints(&unknown);
    LogRequest(request ? *request : unknown);
    co_return false;
}

// An error response from the server alone, past the filters, with "Connection: close".
asio::awaitable<void> ConnectionImpl::SendBare(int status) {
    std::string body;
    Response response = ErrorResponse(status, true, &body);
    response.headers.Set("Date", HttpDateNow());
    response.headers.Set("Server", kServerIdentity);
    std::string bytes = SerializeHead(response) + body;
    Wire(bytes.data(), bytes.size());
    co_await Flush();
}

void ConnectionImpl::LogRequest(const Request& request) {
    if (!site_.accessLog) return;
    AccessRecord record;
    record.when = std::time(nullptr);
    record.serverIp = request.localAddr;
    record.serverPort = request.localPort;
    record.clientIp = request.remoteAddr;
    record.method = request.method;
    record.uriStem = request.Path();
    record.uriQuery = request.Query();
    record.version = request.method.empty() ? std::string() : request.Protocol();
    if (const std::string* agent = request.headers.Find("User-Agent")) record.userAgent = *agent;
    if (const std::string* referer = request.headers.Find("Referer")) record.referer = *referer;
    record.status = tap_.Status();
    record.bytesSent = tap_.BytesWritten();
    record.bytesReceived = received_;
    record.milliseconds = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count());
    site_.accessLog->Write(record);
}

}  // namespace

std::shared_ptr<ConnectionHandle> StartConnection(tcp::socket socket, Site& site,
                                                  std::function<void()> onEnd) {
    auto connection = std::make_shared<ConnectionImpl>(std::move(socket), site, std::move(onEnd));
    asio::co_spawn(connection->Executor(), ConnectionImpl::Run(connection),
                   [](std::exception_ptr error) {
                       if (!error) return;
                       try {
                           std::rethrow_exception(error);
                       } catch (const std::exception& e) {
                           ServerLog(std::string("connection ended by an error: ") + e.what());
                       }
                   });
    return connection;
}

}  // namespace w3svc
