// The in-process host: see testhost.h.
#include "testhost.h"

#include <sanitizer/asan_interface.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace testhost {

namespace {

using w3svc::EqualNoCase;

// The pattern AllocMem blocks are filled with while checking.
constexpr uint8_t kFill = 0xA5;
// Kept AllocMem memory beyond this goes back to the C library.
constexpr size_t kMaxSpareBytes = size_t{64} << 20;

// The host whose filter the session on this thread is calling.
thread_local TestHost* current = nullptr;

// Makes a host the current one for as long as the object lives. The filter callbacks are static
// functions without a host argument, so they find their host through this thread's pointer. The
// earlier value is restored at the end, which lets scopes nest: RunToWire holds one while
// CloseConnection opens another.
class Driving {
public:
    explicit Driving(TestHost* host) : previous_(current) { current = host; }
    ~Driving() { current = previous_; }
    // A copy would restore the pointer a second time, possibly while the outer scope still needs
    // it.
    Driving(const Driving&) = delete;
    Driving& operator=(const Driving&) = delete;

private:
    TestHost* previous_;
};

}  // namespace

bool Exchange::Has(const std::string& name) const {
    return Count(name) > 0;
}

// Returns the first of several headers with the same name. An empty value looks the same as an
// absent header, so use Has or Count to tell them apart.
std::string Exchange::Get(const std::string& name) const {
    for (const Header& h : headers) {
        if (EqualNoCase(h.name, name)) return h.value;
    }
    return "";
}

int Exchange::Count(const std::string& name) const {
    int count = 0;
    // A match adds true, which counts as 1.
    for (const Header& h : headers) count += EqualNoCase(h.name, name);
    return count;
}

// Skips interim heads, splits the final head into headers and then removes the body's framing. The
// closed flag comes from the caller because the bytes alone cannot show whether a body without a
// length has ended.
Exchange ParseResponse(const std::string& wire, bool closed) {
    Exchange result;
    result.wire = wire;
    result.closed = closed;
    size_t start = 0;
    for (;;) {
        // A head may end its lines with CRLF or a bare LF. Whichever blank line comes first ends
        // the block, and the 4 or 2 added puts the end just behind it.
        size_t crlf = wire.find("\r\n\r\n", start);
        size_t lf = wire.find("\n\n", start);
        size_t end = std::min(crlf == std::string::npos ? wire.size() : crlf + 4,
                              lf == std::string::npos ? wire.size() : lf + 2);
        // Without a blank line there is no whole head: headers and body stay empty and complete
        // stays false. If an interim head came before, its status is the one kept.
        if (crlf == std::string::npos && lf == std::string::npos) return result;
        std::string block = wire.substr(start, end - start);
        result.status = 0;
        // In "HTTP/1.1 200" the status digits start at offset 9. A block that does not look like
        // this leaves the status at 0.
        if (block.compare(0, 5, "HTTP/") == 0 && block.size() > 12) {
            result.status = atoi(block.c_str() + 9);
        }
        if (result.status >= 100 && result.status < 200) {  // interim: the final one follows
            start = end;
            continue;
        }
        result.headerBlock = block;
        // Starts behind the status line. The block ends in a line feed, so the search for the end
        // of a line inside the loop always finds one.
        size_t pos = block.find('\n') + 1;
        while (pos < block.size()) {
            size_t eol = block.find('\n', pos);
            std::string line = block.substr(pos, eol - pos);
            pos = eol + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            size_t colon = line.find(':');
            // Drops the closing blank line and any line without a colon, so a malformed header
            // shows up only in headerBlock.
            if (line.empty() || colon == std::string::npos) continue;
            size_t value = line.find_first_not_of(" \t", colon + 1);
            result.headers.push_back(
                {line.substr(0, colon), value == std::string::npos ? "" : line.substr(value)});
        }
        start = end;
        break;
    }
    std::string rest = wire.substr(start);
    // Tested before Content-Length, so chunked framing wins when a response carries both. The
    // value has to be exactly "chunked", in any case.
    if (EqualNoCase(result.Get("Transfer-Encoding"), "chunked")) {
        size_t pos = 0;
        while (pos < rest.size()) {
            size_t eol = rest.find("\r\n", pos);
            if (eol == std::string::npos) break;
            // Chunk sizes are hexadecimal: "1f4" stands for 500 bytes.
            unsigned long size = strtoul(rest.c_str() + pos, nullptr, 16);
            pos = eol + 2;
            if (size == 0) {
                result.complete = true;
                break;
            }
            // The chunk or the line end behind it is cut short. The body keeps the whole chunks
            // read so far and complete stays false.
            if (pos + size + 2 > rest.size()) break;
            result.body.append(rest, pos, size);
            pos += size + 2;
        }
    } else if (result.Has("Content-Length")) {
        size_t length = strtoul(result.Get("Content-Length").c_str(), nullptr, 10);
        result.body = rest.substr(0, length);
        // Surplus bytes make the response incomplete just as missing ones do, though the body is
        // cut to the stated length.
        result.complete = rest.size() == length;
    } else {
        result.body = rest;
        // Only the closing of the connection marks the end of such a body.
        result.complete = closed;
    }
    return result;
}

// Registers Dispatch in place of the filter's own function, so the host sees each notification
// before passing it on to proc_.
TestHost::TestHost(PFN_HTTPFILTERPROC proc, DWORD flags) : proc_(proc) {
    filters_.AddStarted("filter", &TestHost::Dispatch, flags);
}

// The session goes first because it returns its request memory through GiveBack, which may add to
// spare_. Kept blocks are poisoned and are unpoisoned before the C library gets them back.
TestHost::~TestHost() {
    CloseConnection();
    for (const w3svc::PooledBlock& block : spare_) {
        ASAN_UNPOISON_MEMORY_REGION(block.data, block.size);
        free(block.data);
    }
}

void TestHost::NewConnection() {
    // The host is both the client's side and the memory source of the session. Those bases are
    // private, so the conversions must happen here, inside the class; make_unique could not do
    // them itself.
    w3svc::WireSink& sink = *this;
    w3svc::RequestMemory* memory = this;
    session_ = std::make_unique<w3svc::FilterSession>(filters_, sink, memory);
    connections_++;
}

void TestHost::CloseConnection() {
    // Ending the session can call the filter, and Dispatch needs the current host for that. The
    // destructor also comes here, outside any RunToWire.
    Driving driving(this);
    session_.reset();  // END_OF_NET_SESSION, and the request memory comes back
}

// Records the type, installs the optional host variations and then calls the real filter. Only
// END_OF_REQUEST sets endStatus_, so it keeps the 0 from the start of the request when the filter
// is not notified.
DWORD TestHost::Dispatch(HTTP_FILTER_CONTEXT* pfc, DWORD type, void* data) {
    TestHost* host = current;
    host->raised_.push_back(type);
    if (host->absentSizeUntouched_ &&
        (type == SF_NOTIFY_PREPROC_HEADERS || type == SF_NOTIFY_SEND_RESPONSE)) {
        auto* headers = static_cast<HTTP_FILTER_PREPROC_HEADERS*>(data);
        // Remembers the session's own GetHeader before replacing it, because the replacement
        // forwards to it.
        host->sessionGetHeader_ = headers->GetHeader;
        headers->GetHeader = &TestHost::GetHeaderLeavingSize;
    }
    // The context stays the same across notifications. Without this comparison the second one
    // would save the wrapper as the session's function, and the wrapper would then call itself
    // without end.
    if (host->raisesOwnWrites_ && pfc->WriteClient != &TestHost::WriteClientRaisingAgain) {
        host->sessionWriteClient_ = pfc->WriteClient;
        pfc->WriteClient = &TestHost::WriteClientRaisingAgain;
    }
    DWORD status = host->proc_(pfc, type, data);
    if (type == SF_NOTIFY_END_OF_REQUEST) host->endStatus_ = status;
    return status;
}

BOOL TestHost::GetHeaderLeavingSize(HTTP_FILTER_CONTEXT* pfc, char* name, void* buffer,
                                    DWORD* size) {
    DWORD given = *size;
    BOOL found = current->sessionGetHeader_(pfc, name, buffer, size);
    // Puts the caller's size back only if the session set it to 0 for an absent header. A failure
    // that reports another size passes through unchanged.
    if (!found && *size == 0) *size = given;
    return found;
}

BOOL TestHost::WriteClientRaisingAgain(HTTP_FILTER_CONTEXT* pfc, void* buffer, DWORD* bytes,
                                       DWORD reserved) {
    TestHost* host = current;
    // Calls without data go straight to the session, and so do writes once the filter has disabled
    // SEND_RAW_DATA, as it must not hear that notification any more.
    if (!bytes || !buffer || (host->session_->DisabledNotifications(0) & SF_NOTIFY_SEND_RAW_DATA))
        return host->sessionWriteClient_(pfc, buffer, bytes, reserved);
    // The writer hears the bytes first, in a copy of its own, and may change them.
    std::string copy(static_cast<const char*>(buffer), *bytes);
    HTTP_FILTER_RAW_DATA raw = {copy.data(), *bytes, *bytes, 0};
    // The nested call goes to proc_ directly and not through Dispatch, so it has to be recorded
    // here.
    host->raised_.push_back(SF_NOTIFY_SEND_RAW_DATA);
    if (host->proc_(pfc, SF_NOTIFY_SEND_RAW_DATA, &raw) == SF_STATUS_REQ_ERROR) return FALSE;
    DWORD size = raw.cbInData;
    // Sends whatever buffer and length the filter left in raw, which may differ from the copy. The
    // count goes in a separate variable, so the caller's own byte count stays untouched.
    return host->sessionWriteClient_(pfc, raw.pvInData, &size, reserved);
}

bool TestHost::Wire(const char* data, size_t size) {
    if (broken_) return false;
    wire_.append(data, size);
    return true;
}

w3svc::PooledBlock TestHost::Take(size_t size) {
    // Refused calls are counted as well. The counter starts at 0 for a request, so a refuse_ of -1
    // never matches.
    if (allocations_++ == refuse_) return {};
    // Noted before the two size limits are checked, so LargestAllocation also reports a request
    // that they refuse.
    largest_ = std::max(largest_, size);
    if ((refuseAbove_ && size > refuseAbove_) || (refuseExactly_ && size == refuseExactly_))
        return {};
    // malloc(0) may return null, which would look like a refusal.
    if (size == 0) size = 1;
    // The smallest kept block that fits and wastes at most about half of itself.
    size_t best = spare_.size();
    for (size_t i = 0; i < spare_.size(); i++) {
        size_t capacity = spare_[i].size;
        // For 1,000 bytes this accepts kept blocks of up to 6,096. The fixed part lets small
        // requests share blocks, and the limit stops a small request from tying up a huge one.
        if (capacity >= size && capacity <= 2 * size + 4096 &&
            (best == spare_.size() || capacity < spare_[best].size)) {
            best = i;
        }
    }
    w3svc::PooledBlock block;
    if (best < spare_.size()) {
        block = spare_[best];
        // Fills the gap with the last entry, since the order of spare_ does not matter.
        spare_[best] = spare_.back();
        spare_.pop_back();
        spareBytes_ -= block.size;
    } else {
        block = {malloc(size), size};
        if (!block.data) return {};
    }
    // Only the bytes asked for are usable; the rest of a larger kept block stays poisoned.
    ASAN_UNPOISON_MEMORY_REGION(block.data, size);
    // Fills only the bytes asked for; touching the poisoned tail would itself be reported.
    if (checking_) memset(block.data, kFill, size);
    return block;
}

void TestHost::GiveBack(w3svc::PooledBlock block) {
    // A block that would push the kept memory over the limit is freed at once. It is unpoisoned
    // over its full size, because the tail of a reused block may still be poisoned.
    if (spareBytes_ + block.size > kMaxSpareBytes) {
        ASAN_UNPOISON_MEMORY_REGION(block.data, block.size);
        free(block.data);
        return;
    }
    ASAN_POISON_MEMORY_REGION(block.data, block.size);
    spare_.push_back(block);
    spareBytes_ += block.size;
}

// The result refers either to the response's body or to framed_, which the next chunk overwrites,
// so send a block before asking for another.
std::string_view TestHost::BodyBlock(const HostResponse& response, size_t index) {
    if (response.framing != Framing::Chunked || response.rawBody) return pieces_[index];
    if (index >= pieces_.size()) return "0\r\n\r\n";  // the last chunk
    std::string_view piece = pieces_[index];
    char size[24];
    // Writes the length in hexadecimal: a piece of 65,536 bytes begins with "10000".
    framed_.assign(size, std::to_chars(size, size + sizeof(size), piece.size(), 16).ptr);
    framed_ += "\r\n";
    framed_ += piece;
    framed_ += "\r\n";
    return framed_;
}

Exchange TestHost::Run(const HostRequest& request, const HostResponse& response) {
    // The flags read below are set by RunToWire, so it has to finish first.
    const std::string& wire = RunToWire(request, response);
    Exchange result = ParseResponse(wire, closed_);
    result.endStatus = endStatus_;
    result.aborted = aborted_;
    return result;
}

// Builds a new request from the test's description, so changes the filter made to the last one are
// gone. Any protocol other than "HTTP/1.0" counts as version 1.1.
void TestHost::ParseRequest(const HostRequest& request) {
    request_ = w3svc::Request();
    request_.method = request.method;
    request_.target = request.url;
    request_.version = request.protocol == "HTTP/1.0" ? 10 : 11;
    bool hasHost = std::any_of(request.headers.begin(), request.headers.end(),
                               [](const Header& h) { return EqualNoCase(h.name, "Host"); });
    if (!hasHost) request_.headers.Add("Host", request.serverName);
    for (const Header& h : request.headers) request_.headers.Add(h.name, h.value);
}

// An interim head starts with only its status; the test's headers, the framing header and any body
// part belong to the final one. The header text is built after SendResponse so that it includes
// the filter's changes to the headers.
void TestHost::SendHead(const HostResponse& response, DWORD status, bool final, size_t blocks,
                        size_t* firstBody) {
    response_ = w3svc::Response();
    response_.status = static_cast<int>(status);
    if (final) {
        w3svc::HeaderList& headers = response_.headers;
        for (const Header& h : response.headers) headers.Add(h.name, h.value);
        // A framing header supplied by the test is left alone, so a test can state a length that
        // differs from the body.
        if (response.framing == Framing::Length && !headers.Find("Content-Length")) {
            headers.Add("Content-Length", std::to_string(response.body.size()));
        } else if (response.framing == Framing::Chunked && !headers.Find("Transfer-Encoding")) {
            headers.Add("Transfer-Encoding", "chunked");
        }
    }
    if (!response.ownHeaderBlock) session_->SendResponse(&response_);
    char number[16];
    headerText_ = "HTTP/1.1 ";
    headerText_.append(number, std::to_chars(number, number + sizeof(number), status).ptr);
    headerText_ += ' ';
    headerText_ += w3svc::ReasonPhrase(response_.status);
    headerText_ += response.lineEnd;
    for (const auto& [name, value] : response_.headers.Fields()) {
        headerText_ += name;
        headerText_ += ": ";
        headerText_ += value;
        headerText_ += response.lineEnd;
    }
    headerText_ += response.lineEnd;
    if (final && response.headerWithBody && blocks > 0) {
        // Moves firstBody on, so that the loop in RunToWire does not send this block again.
        headerText_ += BodyBlock(response, (*firstBody)++);
    }
    session_->SendRaw(headerText_.data(), headerText_.size());
    if (final && !response.secondHeaderPart.empty() && !Aborted()) {
        session_->SendRaw(response.secondHeaderPart.data(), response.secondHeaderPart.size());
    }
}

// Plays one request from start to end: it resets the records, raises the notifications in order,
// and settles whether the connection stays open. refuse_ is not reset at the start, because the
// test sets it beforehand for this very request.
const std::string& TestHost::RunToWire(const HostRequest& request, const HostResponse& response) {
    Driving driving(this);
    if (!session_) NewConnection();
    allocations_ = 0;
    largest_ = 0;
    wireAfterBlocks_.clear();
    raised_.clear();
    wire_.clear();
    endStatus_ = 0;

    ParseRequest(request);  // the filter may change it
    session_->BeginRequest(&request_);
    session_->PreprocHeaders();

    // The body as the host sends it, block by block; the host's chunk framing ends with the
    // last chunk.
    pieces_.clear();
    const std::string_view body = response.body;
    for (size_t at = 0, i = 0; at < body.size(); i++) {
        // The step is at least 1, or the loop would never advance. With blockSizes of 1 and 3, a
        // body of 6 bytes is cut into 1, 3, 1 and 1.
        size_t step = response.blockSize ? response.blockSize : 1;
        if (!response.blockSizes.empty())
            step = std::max<size_t>(response.blockSizes[i % response.blockSizes.size()], 1);
        pieces_.push_back(body.substr(at, step));
        at += pieces_.back().size();
    }
    size_t blocks = pieces_.size();
    // Makes room for the last chunk, so an empty chunked body still has one block to send.
    if (response.framing == Framing::Chunked && !response.rawBody) blocks++;
    if (response.endsEarly && blocks > 1) blocks = 1;

    // A filter that completed the request in PREPROC_HEADERS leaves nothing to send.
    const bool respond = !session_->Outcome().answered;
    size_t firstBody = 0;
    const size_t statuses = response.interim.size() + 1;
    // SendHead does not run if the filter already answered. Without this reset, the Connection
    // header of an earlier response would decide below whether to close.
    response_ = w3svc::Response();
    for (size_t i = 0; respond && i < statuses && !Aborted(); i++) {
        const bool final = i + 1 == statuses;
        SendHead(response, final ? response.status : response.interim[i], final, blocks,
                 &firstBody);
    }
    for (size_t i = firstBody; respond && i < blocks && !Aborted(); i++) {
        std::string_view block = BodyBlock(response, i);
        session_->SendRaw(block.data(), block.size());
        // A block that travelled with the header block has no entry here.
        wireAfterBlocks_.push_back(wire_.size());
    }

    broken_ = response.failsAtEnd;
    session_->EndOfRequest();  // comes after an error too
    broken_ = false;
    // The outcome belongs to the session, so it is read before CloseConnection destroys that
    // session.
    const w3svc::FilterOutcome& outcome = session_->Outcome();
    aborted_ = outcome.error;
    disabled_ = session_->DisabledNotifications(0);
    const std::string* connection = response_.headers.Find("Connection");
    // A body without a length needs the close to mark its end, even if no header asks for it.
    closed_ = outcome.close || (connection && EqualNoCase(*connection, "close")) ||
              response.framing == Framing::None || response.failsAtEnd;
    // The refusal by number serves one request only; the limits by size stay until the test
    // changes them.
    refuse_ = -1;
    if (closed_) CloseConnection();
    return wire_;
}

std::string Inflate(const std::string& coded, int windowBits, bool* ok) {
    z_stream stream{};
    *ok = inflateInit2(&stream, windowBits) == Z_OK;
    std::string out;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(coded.data()));
    stream.avail_in = static_cast<uInt>(coded.size());
    int result = Z_OK;
    char chunk[16384];
    // A stream cut short ends the loop too: with no input left, inflate reports an error instead
    // of Z_OK. What was decoded up to then is still returned, with ok false.
    while (*ok && result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof(chunk);
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(chunk, sizeof(chunk) - stream.avail_out);
        if (result == Z_BUF_ERROR) break;
    }
    *ok = *ok && result == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return out;
}

std::string GunzipWithTool(const std::string& coded, bool* ok) {
    char path[] = "/tmp/tarvex-host-XXXXXX";
    int fd = mkstemp(path);
    *ok = fd >= 0 && write(fd, coded.data(), coded.size()) == static_cast<ssize_t>(coded.size());
    // Closed before gzip opens the file by its path. The failure of mkstemp, a short write or a
    // gzip exit status other than 0 sets ok to false.
    if (fd >= 0) close(fd);
    std::string out;
    FILE* pipe = *ok ? popen((std::string("gzip -dc < ") + path).c_str(), "r") : nullptr;
    char chunk[65536];
    size_t got = 0;
    while (pipe && (got = fread(chunk, 1, sizeof(chunk), pipe)) > 0) out.append(chunk, got);
    *ok = pipe && pclose(pipe) == 0;
    // Comes after pclose has waited for gzip, so the file is no longer being read.
    unlink(path);
    return out;
}

std::string HtmlPage(size_t size) {
    std::string page = "<html><head><title>Catalogue</title></head><body><table>\n";
    for (int row = 0; page.size() < size; row++) {
        page += "<tr><td class=\"name\">Item " + std::to_string(row) + "</td><td class=\"price\">" +
                std::to_string(row * 37 % 1000) + ".00</td></tr>\n";
    }
    // Rows are added until the page is long enough and the surplus is cut off, possibly inside a
    // tag. A size below that of the opening markup cuts into it, and 0 gives an empty page.
    page.resize(size);
    return page;
}

}  // namespace testhost
