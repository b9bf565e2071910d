// Sending a response through the filters: the head gets its SEND_RESPONSE notification and then
// travels, like every body block, through SEND_RAW_DATA to the wire. The framing is chosen
// before the filters see the head and stays as chosen (a filter that takes the body over does
// its own framing), so chunk framing is part of the bytes the filters see.
#pragma once

#include <utility>  // before Boost 1.74 awaitable.hpp, which uses std::exchange

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "filter_session.h"
#include "message.h"
#include "static_files.h"

namespace w3svc {

enum class Framing {
    kNone,     // no body (HEAD, 1xx, 204, 304): the head's Content-Length stays as given
    kLength,   // the head carries Content-Length
    kChunked,  // Transfer-Encoding: chunked (HTTP/1.1 clients only)
    kClose,    // the body ends when the connection closes
};

// The connection as the response handlers see it.
class Channel {
public:
    virtual ~Channel() = default;
    virtual FilterSession& Session() = 0;
    // Writes what is pending for the client; false once the client is gone.
    virtual boost::asio::awaitable<bool> Flush() = 0;
    // Writes what is pending, then `length` bytes of the open file `fd` from `offset` straight
    // from the file to the socket, for bodies no filter sees. False once the client is gone or
    // the file ended early (the client then gets a short body and the connection closes).
    virtual boost::asio::awaitable<bool> SendFile(int fd, uint64_t offset, uint64_t length) = 0;
    virtual boost::asio::any_io_executor Executor() = 0;
    // The response cannot be completed (its program failed, was stopped, or the client left):
    // nothing more of it reaches the client, filters included (FilterSession::Break), and the
    // connection ends so that the client sees the failure: a 502 when nothing of the response
    // was sent, else a close that its framing shows as a cut, or a reset where the framing
    // cannot show one (a body delimited by the close).
    virtual void Fail() = 0;
    // True while the server stops: responses then close their connection.
    virtual bool Stopping() const = 0;
};

class ResponseWriter {
public:
    ResponseWriter(Channel& channel, const Request& request);

    // Adds Date, Server, Connection and, for kChunked, Transfer-Encoding; runs SEND_RESPONSE;
    // sends the head. For a HEAD request the body calls below send nothing. With `flush`
    // false the head waits for the first body block, so that both leave in one write.
    boost::asio::awaitable<bool> Head(Response response, Framing framing, bool flush = true);
    boost::asio::awaitable<bool> Body(const char* data, size_t size);
    // The last chunk for kChunked.
    boost::asio::awaitable<bool> End();
    // The interim "100 Continue" (RFC 9110 section 15.2.1), through the filters as well.
    boost::asio::awaitable<bool> Continue();

    bool HeadSent() const { return headSent_; }

private:
    // After a block the filters refused: sends what went before it, returns false.
    boost::asio::awaitable<bool> Stop();

    Channel& channel_;
    const Request& request_;
    Framing framing_ = Framing::kNone;
    bool headSent_ = false;
    bool bodiless_ = false;
};

// Sends a static reply whole: head, then the text or the file range, in blocks through the
// filters, or, when no filter takes the raw data of this response and the range is large,
// with SendFile.
boost::asio::awaitable<bool> SendStaticReply(Channel& channel, const Request& request,
                                             StaticReply& reply);

}  // namespace w3svc
