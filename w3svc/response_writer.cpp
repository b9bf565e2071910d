/*
 * Sends one response through a channel: the head, then body blocks, then the end mark that chunked
 * coding needs. Head has to come first, since it stores the framing and the no-body state that
 * Body and End go by. Heads and blocks pass through the channel's session before they are flushed,
 * and a false result tells the caller to stop sending. SendStaticReply drives the writer for a
 * short text or a file range.
 */
#include "response_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

#include "server_identity.h"

namespace w3svc {

namespace {

constexpr size_t kBlockSize = 64 * 1024;

// Below this a file range is read and written with its head in one write; from it on, sparing
// the copies through user space is worth the head's write of its own.
constexpr uint64_t kSendFileFrom = 32 * 1024;

}  // namespace

ResponseWriter::ResponseWriter(Channel& channel, const Request& request)
    : channel_(channel), request_(request) {}

boost::asio::awaitable<bool> ResponseWriter::Head(Response response, Framing framing, bool flush) {
    framing_ = framing;
    // A HEAD request keeps its framing for the header fields, but Body and End then send nothing.
    bodiless_ = framing == Framing::kNone || request_.method == "HEAD";
    HeaderList& h = response.headers;
    // Date and Server are filled in only when absent, so a value the caller has set stays.
    if (!h.Find("Date")) h.Set("Date", HttpDateNow());
    if (!h.Find("Server")) h.Set("Server", kServerIdentity);
    if (framing == Framing::kChunked) h.Set("Transfer-Encoding", "chunked");
    bool close = framing == Framing::kClose || !request_.keepAlive || channel_.Stopping();
    if (close)
        h.Set("Connection", "close");
    else if (request_.version == 10)
        h.Set("Connection", "keep-alive");  // RFC 9112 appendix C.2.2
    // The session gets the response before it is serialized, so changes it makes to the status or
    // fields reach the wire.
    channel_.Session().SendResponse(&response);
    std::string head = SerializeHead(response);
    headSent_ = true;
    if (!channel_.Session().SendRaw(head.data(), head.size())) co_return co_await Stop();
    // Without the flush, the head can leave in the same write as the first body block.
    if (!flush) co_return true;
    co_return co_await channel_.Flush();
}

boost::asio::awaitable<bool> ResponseWriter::Body(const char* data, size_t size) {
    // An empty block must not become a chunk, because a chunk of size zero ends the body.
    if (bodiless_ || size == 0) co_return true;
    if (framing_ == Framing::kChunked) {
        // One block per chunk, framing included (RFC 9112 section 7.1).
        char line[24];
        // The size is in hexadecimal: 26 bytes give "1a\r\n", so n is 4 and the whole chunk takes
        // 32 bytes.
        int n = std::snprintf(line, sizeof line, "%zx\r\n", size);
        std::string chunk;
        chunk.reserve(size + static_cast<size_t>(n) + 2);
        chunk.append(line, static_cast<size_t>(n));
        chunk.append(data, size);
        chunk.append("\r\n");
        if (!channel_.Session().SendRaw(chunk.data(), chunk.size())) co_return co_await Stop();
    } else if (!channel_.Session().SendRaw(data, size)) {
        co_return co_await Stop();
    }
    co_return co_await channel_.Flush();
}

// The result is false whatever the flush returns, so callers can pass it on as their own failure.
boost::asio::awaitable<bool> ResponseWriter::Stop() {
    co_await channel_.Flush();  // what was accepted before the failure still goes out
    co_return false;
}

boost::asio::awaitable<bool> ResponseWriter::End() {
    if (bodiless_ || framing_ != Framing::kChunked) co_return true;
    static const char kLast[] = "0\r\n\r\n";
    if (!channel_.Session().SendRaw(kLast, sizeof kLast - 1)) co_return co_await Stop();
    co_return co_await channel_.Flush();
}

// Leaves framing_, bodiless_ and headSent_ alone, so the final head can still follow.
boost::asio::awaitable<bool> ResponseWriter::Continue() {
    Response interim;
    interim.status = 100;
    channel_.Session().SendResponse(&interim);
    std::string head = SerializeHead(interim);
    channel_.Session().SendRaw(head.data(), head.size());
    co_return co_await channel_.Flush();
}

boost::asio::awaitable<bool> SendStaticReply(Channel& channel, const Request& request,
                                             StaticReply& reply) {
    ResponseWriter writer(channel, request);
    // Read before the response is moved into Head below.
    int status = reply.response.status;
    bool hasBody = status != 304 && status != 204;
    Framing framing = hasBody ? Framing::kLength : Framing::kNone;
    bool bodyFollows = hasBody && request.method != "HEAD";
    if (!co_await writer.Head(std::move(reply.response), framing, !bodyFollows)) co_return false;
    if (!bodyFollows) co_return true;
    if (reply.file.get() < 0) co_return co_await writer.Body(reply.text.data(), reply.text.size());
    // SendFile does not go through SendRaw, so it is used only if the session has no wish to see
    // the raw data.
    if (reply.length >= kSendFileFrom && !channel.Session().RawDataWanted())
        co_return co_await channel.SendFile(reply.file.get(), reply.offset, reply.length);
    // Not zeroed: pread fills what is sent.
    const size_t blockSize = static_cast<size_t>(std::min<uint64_t>(kBlockSize, reply.length));
    auto block = std::make_unique_for_overwrite<char[]>(blockSize);
    uint64_t offset = reply.offset, left = reply.length;
    // A range of 100000 bytes goes out as 65536 and then 34464.
    while (left > 0) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(blockSize, left));
        ssize_t n = pread(reply.file.get(), block.get(), want, static_cast<off_t>(offset));
        if (n <= 0) co_return false;  // the file shrank: the client sees a short body
        if (!co_await writer.Body(block.get(), static_cast<size_t>(n))) co_return false;
        offset += static_cast<uint64_t>(n);
        left -= static_cast<uint64_t>(n);
    }
    co_return true;
}

}  // namespace w3svc
