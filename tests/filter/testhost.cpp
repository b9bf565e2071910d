// The in-process host: see testhost.h.
#include "testhost.h"

#include <sanitizer/asan_interface.h>
#include <strings.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace testhost {

namespace {

// The pattern AllocMem blocks are filled with while checking.
constexpr uint8_t kFill = 0xA5;
// Kept AllocMem memory beyond this goes back to the C library.
constexpr size_t kMaxSpareBytes = size_t{64} << 20;

bool SameName(const std::string& a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), b.size()) == 0;
}

// A header name as the filter passes it, without the ':'.
std::string_view HeaderName(const char* name) {
    std::string_view text(name);
    if (!text.empty() && text.back() == ':') text.remove_suffix(1);
    return text;
}

// Copies value into the caller's buffer by the interface's rules.
BOOL CopyOut(const std::string& value, void* buffer, DWORD* size) {
    DWORD needed = static_cast<DWORD>(value.size() + 1);
    if (needed > *size) {
        *size = needed;
        return FALSE;
    }
    memcpy(buffer, value.c_str(), needed);
    *size = needed;
    return TRUE;
}

const char* ReasonPhrase(DWORD status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 304:
            return "Not Modified";
        case 404:
            return "Not Found";
        default:
            return "Status";
    }
}

}  // namespace

bool Exchange::Has(const std::string& name) const {
    return Count(name) > 0;
}

std::string Exchange::Get(const std::string& name) const {
    for (const Header& h : headers) {
        if (SameName(h.name, name)) return h.value;
    }
    return "";
}

int Exchange::Count(const std::string& name) const {
    int count = 0;
    for (const Header& h : headers) count += SameName(h.name, name);
    return count;
}

Exchange ParseResponse(const std::string& wire, bool closed) {
    Exchange result;
    result.wire = wire;
    result.closed = closed;
    size_t start = 0;
    for (;;) {
        size_t crlf = wire.find("\r\n\r\n", start);
        size_t lf = wire.find("\n\n", start);
        size_t end = std::min(crlf == std::string::npos ? wire.size() : crlf + 4,
                              lf == std::string::npos ? wire.size() : lf + 2);
        if (crlf == std::string::npos && lf == std::string::npos) return result;
        std::string block = wire.substr(start, end - start);
        result.status = 0;
        if (block.compare(0, 5, "HTTP/") == 0 && block.size() > 12) {
            result.status = atoi(block.c_str() + 9);
        }
        if (result.status >= 100 && result.status < 200) {  // interim: the final one follows
            start = end;
            continue;
        }
        result.headerBlock = block;
        size_t pos = block.find('\n') + 1;
        while (pos < block.size()) {
            size_t eol = block.find('\n', pos);
            std::string line = block.substr(pos, eol - pos);
            pos = eol + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            size_t colon = line.find(':');
            if (line.empty() || colon == std::string::npos) continue;
            size_t value = line.find_first_not_of(" \t", colon + 1);
            result.headers.push_back(
                {line.substr(0, colon), value == std::string::npos ? "" : line.substr(value)});
        }
        start = end;
        break;
    }
    std::string rest = wire.substr(start);
    if (SameName(result.Get("Transfer-Encoding"), "chunked")) {
        size_t pos = 0;
        while (pos < rest.size()) {
            size_t eol = rest.find("\r\n", pos);
            if (eol == std::string::npos) break;
            unsigned long size = strtoul(rest.c_str() + pos, nullptr, 16);
            pos = eol + 2;
            if (size == 0) {
                result.complete = true;
                break;
            }
            if (pos + size + 2 > rest.size()) break;
            result.body.append(rest, pos, size);
            pos += size + 2;
        }
    } else if (result.Has("Content-Length")) {
        size_t length = strtoul(result.Get("Content-Length").c_str(), nullptr, 10);
        result.body = rest.substr(0, length);
        result.complete = rest.size() == length;
    } else {
        result.body = rest;
        result.complete = closed;
    }
    return result;
}

TestHost::TestHost(PFN_HTTPFILTERPROC proc, DWORD flags) : proc_(proc), flags_(flags) {}

TestHost::~TestHost() {
    FreeRequestMemory();
    for (Block& block : spare_) {
        ASAN_UNPOISON_MEMORY_REGION(block.data, block.capacity);
        free(block.data);
    }
    for (Block& stage : stages_) {
        ASAN_UNPOISON_MEMORY_REGION(stage.data, stage.capacity);
        free(stage.data);
    }
}

void TestHost::NewConnection() {
    pfc_ = {};
    pfc_.cbSize = sizeof(pfc_);
    pfc_.Revision = HTTP_FILTER_REVISION;
    pfc_.ServerContext = this;
    pfc_.GetServerVariable = &TestHost::GetServerVariable;
    pfc_.AddResponseHeaders = &TestHost::AddResponseHeaders;
    pfc_.WriteClient = &TestHost::WriteClient;
    pfc_.AllocMem = &TestHost::AllocMem;
    pfc_.ServerSupportFunction = &TestHost::ServerSupportFunction;
    open_ = true;
    connections_++;
}

bool TestHost::Enabled(DWORD type) const {
    return (flags_ & type) && !(disabled_ & type);
}

DWORD TestHost::Notify(DWORD type, void* data) {
    if (!Enabled(type) || closing_) return 0;
    raised_.push_back(type);
    DWORD status = proc_(&pfc_, type, data);
    if (status == SF_STATUS_REQ_ERROR) closing_ = true;
    return status;
}

TestHost::Block TestHost::TakeBlock(size_t size) {
    if (size == 0) size = 1;
    // The smallest kept block that fits and wastes at most about half of itself.
    size_t best = spare_.size();
    for (size_t i = 0; i < spare_.size(); i++) {
        size_t capacity = spare_[i].capacity;
        if (capacity >= size && capacity <= 2 * size + 4096 &&
            (best == spare_.size() || capacity < spare_[best].capacity)) {
            best = i;
        }
    }
    Block block = {nullptr, 0};
    if (best < spare_.size()) {
        block = spare_[best];
        spare_[best] = spare_.back();
        spare_.pop_back();
        spareBytes_ -= block.capacity;
    } else {
        block = {static_cast<uint8_t*>(malloc(size)), size};
        if (!block.data) return {nullptr, 0};
    }
    // Only the bytes asked for are usable; the rest of a larger kept block stays poisoned.
    ASAN_UNPOISON_MEMORY_REGION(block.data, size);
    return block;
}

void TestHost::KeepBlock(Block block) {
    if (spareBytes_ + block.capacity > kMaxSpareBytes) {
        ASAN_UNPOISON_MEMORY_REGION(block.data, block.capacity);
        free(block.data);
        return;
    }
    ASAN_POISON_MEMORY_REGION(block.data, block.capacity);
    spare_.push_back(block);
    spareBytes_ += block.capacity;
}

void TestHost::SendRaw(std::string_view bytes) {
    if (closing_) return;
    void* offered = const_cast<char*>(bytes.data());
    if (checking_) {
        // A buffer of exactly this size, one per nesting depth (WriteClient raises a nested
        // notification while the outer one's buffer is still in use).
        if (stages_.size() <= depth_) stages_.push_back({nullptr, 0});
        Block& stage = stages_[depth_];
        size_t size = bytes.empty() ? 1 : bytes.size();
        if (stage.capacity < size) {
            ASAN_UNPOISON_MEMORY_REGION(stage.data, stage.capacity);
            free(stage.data);
            stage = {static_cast<uint8_t*>(malloc(size)), size};
            if (!stage.data) abort();
        }
        ASAN_UNPOISON_MEMORY_REGION(stage.data, stage.capacity);
        ASAN_POISON_MEMORY_REGION(stage.data + bytes.size(), stage.capacity - bytes.size());
        if (!bytes.empty()) memcpy(stage.data, bytes.data(), bytes.size());
        offered = stage.data;
    }
    HTTP_FILTER_RAW_DATA raw = {offered, static_cast<DWORD>(bytes.size()),
                                static_cast<DWORD>(bytes.size()), 0};
    depth_++;
    Notify(SF_NOTIFY_SEND_RAW_DATA, &raw);
    depth_--;
    if (!closing_) wire_.append(static_cast<const char*>(raw.pvInData), raw.cbInData);
    if (checking_) ASAN_POISON_MEMORY_REGION(stages_[depth_].data, stages_[depth_].capacity);
}

void TestHost::FreeRequestMemory() {
    for (const Block& block : live_) KeepBlock(block);
    live_.clear();
}

std::string_view TestHost::BodyBlock(const HostResponse& response, size_t index) {
    if (response.framing != Framing::Chunked || response.rawBody) return pieces_[index];
    if (index >= pieces_.size()) return "0\r\n\r\n";  // the last chunk
    std::string_view piece = pieces_[index];
    char size[24];
    framed_.assign(size, std::to_chars(size, size + sizeof(size), piece.size(), 16).ptr);
    framed_ += "\r\n";
    framed_ += piece;
    framed_ += "\r\n";
    return framed_;
}

Exchange TestHost::Run(const HostRequest& request, const HostResponse& response) {
    const std::string& wire = RunToWire(request, response);
    Exchange result = ParseResponse(wire, closed_);
    result.endStatus = endStatus_;
    result.aborted = closing_;
    return result;
}

const std::string& TestHost::RunToWire(const HostRequest& request, const HostResponse& response) {
    if (!open_) NewConnection();
    allocations_ = 0;
    largest_ = 0;
    wireAfterBlocks_.clear();
    disabled_ = 0;
    raised_.clear();
    wire_.clear();
    closing_ = false;
    request_ = &request;

    requestHeaders_ = request.headers;  // the filter may change them
    headers_ = &requestHeaders_;
    HTTP_FILTER_PREPROC_HEADERS preproc = {&TestHost::GetHeader, &TestHost::SetHeader,
                                           &TestHost::AddHeader, 0, 0};
    Notify(SF_NOTIFY_PREPROC_HEADERS, &preproc);

    // The body as the host sends it, block by block; the host's chunk framing ends with the
    // last chunk.
    pieces_.clear();
    const std::string_view body = response.body;
    for (size_t at = 0, i = 0; at < body.size(); i++) {
        size_t step = response.blockSize ? response.blockSize : 1;
        if (!response.blockSizes.empty())
            step = std::max<size_t>(response.blockSizes[i % response.blockSizes.size()], 1);
        pieces_.push_back(body.substr(at, step));
        at += pieces_.back().size();
    }
    size_t blocks = pieces_.size();
    if (response.framing == Framing::Chunked && !response.rawBody) blocks++;
    if (response.endsEarly && blocks > 1) blocks = 1;

    size_t firstBody = 0;
    const size_t statuses = response.interim.size() + 1;
    for (size_t i = 0; i < statuses && !closing_; i++) {
        const bool final = i + 1 == statuses;
        const DWORD status = final ? response.status : response.interim[i];
        responseHeaders_.clear();
        if (final) {
            responseHeaders_ = response.headers;
            auto has = [&](std::string_view name) {
                for (const Header& h : responseHeaders_) {
                    if (SameName(h.name, name)) return true;
                }
                return false;
            };
            if (response.framing == Framing::Length && !has("Content-Length")) {
                responseHeaders_.push_back(
                    {"Content-Length", std::to_string(response.body.size())});
            } else if (response.framing == Framing::Chunked && !has("Transfer-Encoding")) {
                responseHeaders_.push_back({"Transfer-Encoding", "chunked"});
            }
        }
        headers_ = &responseHeaders_;
        HTTP_FILTER_SEND_RESPONSE send = {&TestHost::GetHeader, &TestHost::SetHeader,
                                          &TestHost::AddHeader, status, 0};
        Notify(SF_NOTIFY_SEND_RESPONSE, &send);
        char number[16];
        headerText_ = "HTTP/1.1 ";
        headerText_.append(number, std::to_chars(number, number + sizeof(number), status).ptr);
        headerText_ += ' ';
        headerText_ += ReasonPhrase(status);
        headerText_ += response.lineEnd;
        for (const Header& h : responseHeaders_) {
            headerText_ += h.name;
            headerText_ += ": ";
            headerText_ += h.value;
            headerText_ += response.lineEnd;
        }
        headerText_ += response.lineEnd;
        if (final && response.headerWithBody && blocks > 0) {
            headerText_ += BodyBlock(response, firstBody++);
        }
        SendRaw(headerText_);
        if (final && !response.secondHeaderPart.empty()) SendRaw(response.secondHeaderPart);
    }
    for (size_t i = firstBody; i < blocks && !closing_; i++) {
        SendRaw(BodyBlock(response, i));
        wireAfterBlocks_.push_back(wire_.size());
    }

    endStatus_ = 0;
    if (Enabled(SF_NOTIFY_END_OF_REQUEST)) {
        bool wasClosing = closing_;
        closing_ = false;  // END_OF_REQUEST still comes after an error
        endStatus_ = Notify(SF_NOTIFY_END_OF_REQUEST, nullptr);
        closing_ = closing_ || wasClosing;
    }
    bool closeHeader = false;
    for (const Header& h : responseHeaders_) {
        if (SameName(h.name, "Connection") && SameName(h.value, "close")) closeHeader = true;
    }
    closed_ = closing_ || endStatus_ == SF_STATUS_REQ_FINISHED || closeHeader ||
              response.framing == Framing::None;
    FreeRequestMemory();
    refuse_ = -1;
    headers_ = nullptr;
    request_ = nullptr;
    if (closed_) open_ = false;
    return wire_;
}

BOOL TestHost::GetServerVariable(HTTP_FILTER_CONTEXT* pfc, char* name, void* buffer, DWORD* size) {
    auto* host = static_cast<TestHost*>(pfc->ServerContext);
    if (strcmp(name, "SERVER_NAME") == 0) return CopyOut(host->request_->serverName, buffer, size);
    if (strcmp(name, "SERVER_PROTOCOL") == 0) {
        return CopyOut(host->request_->protocol, buffer, size);
    }
    *size = 0;
    return FALSE;
}

BOOL TestHost::AddResponseHeaders(HTTP_FILTER_CONTEXT* pfc, char* headers, DWORD) {
    auto* host = static_cast<TestHost*>(pfc->ServerContext);
    std::string text(headers);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find("\r\n", pos);
        std::string line = text.substr(pos, eol - pos);
        pos = eol == std::string::npos ? text.size() : eol + 2;
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        host->responseHeaders_.push_back(
            {line.substr(0, colon), line.substr(line.find_first_not_of(' ', colon + 1))});
    }
    return TRUE;
}

BOOL TestHost::WriteClient(HTTP_FILTER_CONTEXT* pfc, void* buffer, DWORD* bytes, DWORD) {
    auto* host = static_cast<TestHost*>(pfc->ServerContext);
    if (host->closing_) return FALSE;
    host->SendRaw(std::string_view(static_cast<const char*>(buffer), *bytes));
    return TRUE;
}

void* TestHost::AllocMem(HTTP_FILTER_CONTEXT* pfc, DWORD size, DWORD) {
    auto* host = static_cast<TestHost*>(pfc->ServerContext);
    if (host->allocations_++ == host->refuse_) return nullptr;
    host->largest_ = std::max<size_t>(host->largest_, size);
    if (host->refuseAbove_ && size > host->refuseAbove_) return nullptr;
    Block block = host->TakeBlock(size);
    if (!block.data) return nullptr;
    if (host->checking_) memset(block.data, kFill, size);
    host->live_.push_back(block);
    return block.data;
}

BOOL TestHost::ServerSupportFunction(HTTP_FILTER_CONTEXT* pfc, SF_REQ_TYPE request, void*,
                                     ULONG_PTR ul1, ULONG_PTR) {
    auto* host = static_cast<TestHost*>(pfc->ServerContext);
    if (request != SF_REQ_DISABLE_NOTIFICATIONS) return FALSE;
    host->disabled_ |= static_cast<DWORD>(ul1);
    return TRUE;
}

BOOL TestHost::GetHeader(HTTP_FILTER_CONTEXT* pfc, char* name, void* buffer, DWORD* size) {
    auto* host = static_cast<TestHost*>(pfc->ServerContext);
    std::string_view wanted = HeaderName(name);
    if (host->headers_ != &host->responseHeaders_) {
        auto is = [&](std::string_view item) {
            return wanted.size() == item.size() &&
                   strncasecmp(wanted.data(), item.data(), item.size()) == 0;
        };
        if (is("url")) return CopyOut(host->request_->url, buffer, size);
        if (is("method")) return CopyOut(host->request_->method, buffer, size);
        if (is("version")) return CopyOut(host->request_->protocol, buffer, size);
    }
    const Header* first = nullptr;
    std::string joined;  // a repeated header's values, joined as one list
    for (const Header& h : *host->headers_) {
        if (!SameName(h.name, wanted)) continue;
        if (!first) {
            first = &h;
            continue;
        }
        if (joined.empty()) joined = first->value;
        joined += ", ";
        joined += h.value;
    }
    if (!first) {
        if (!host->absentSizeUntouched_) *size = 0;
        return FALSE;
    }
    return CopyOut(joined.empty() ? first->value : joined, buffer, size);
}

BOOL TestHost::SetHeader(HTTP_FILTER_CONTEXT* pfc, char* name, char* value) {
    auto* host = static_cast<TestHost*>(pfc->ServerContext);
    std::string_view wanted = HeaderName(name);
    std::vector<Header>& list = *host->headers_;
    size_t at = list.size();
    for (size_t i = list.size(); i-- > 0;) {
        if (SameName(list[i].name, wanted)) {
            list.erase(list.begin() + static_cast<long>(i));
            at = i;
        }
    }
    if (value[0]) {
        list.insert(list.begin() + static_cast<long>(at), {std::string(wanted), value});
    }
    return TRUE;
}

BOOL TestHost::AddHeader(HTTP_FILTER_CONTEXT* pfc, char* name, char* value) {
    auto* host = static_cast<TestHost*>(pfc->ServerContext);
    host->headers_->push_back({std::string(HeaderName(name)), value});
    return TRUE;
}

std::string Inflate(const std::string& coded, int windowBits, bool* ok) {
    z_stream stream{};
    *ok = inflateInit2(&stream, windowBits) == Z_OK;
    std::string out;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(coded.data()));
    stream.avail_in = static_cast<uInt>(coded.size());
    int result = Z_OK;
    char chunk[16384];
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
    if (fd >= 0) close(fd);
    std::string out;
    FILE* pipe = *ok ? popen((std::string("gzip -dc < ") + path).c_str(), "r") : nullptr;
    char chunk[65536];
    size_t got = 0;
    while (pipe && (got = fread(chunk, 1, sizeof(chunk), pipe)) > 0) out.append(chunk, got);
    *ok = pipe && pclose(pipe) == 0;
    unlink(path);
    return out;
}

std::string HtmlPage(size_t size) {
    std::string page = "<html><head><title>Catalogue</title></head><body><table>\n";
    for (int row = 0; page.size() < size; row++) {
        page += "<tr><td class=\"name\">Item " + std::to_string(row) + "</td><td class=\"price\">" +
                std::to_string(row * 37 % 1000) + ".00</td></tr>\n";
    }
    page.resize(size);
    return page;
}

}  // namespace testhost
