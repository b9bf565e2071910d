// The in-process host: see testhost.h.
#include "testhost.h"

#include <strings.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>

namespace testhost {

namespace {

bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::string HeaderName(const char* name) {
    std::string text(name);
    if (!text.empty() && text.back() == ':') text.pop_back();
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

void TestHost::SendRaw(const std::string& bytes) {
    if (closing_) return;
    // The host's own buffer, valid for this notification only.
    std::vector<uint8_t> buffer(bytes.begin(), bytes.end());
    if (buffer.empty()) buffer.push_back(0);
    HTTP_FILTER_RAW_DATA raw = {buffer.data(), static_cast<DWORD>(bytes.size()),
                                static_cast<DWORD>(bytes.size()), 0};
    Notify(SF_NOTIFY_SEND_RAW_DATA, &raw);
    if (closing_) return;
    wire_.append(static_cast<const char*>(raw.pvInData), raw.cbInData);
}

void TestHost::FreeRequestMemory() {
    blocks_.clear();
}

Exchange TestHost::Run(const HostRequest& request, const HostResponse& response) {
    if (!open_) NewConnection();
    allocations_ = 0;
    disabled_ = 0;
    raised_.clear();
    wire_.clear();
    closing_ = false;
    request_ = &request;

    std::vector<Header> requestHeaders = request.headers;
    headers_ = &requestHeaders;
    HTTP_FILTER_PREPROC_HEADERS preproc = {&TestHost::GetHeader, &TestHost::SetHeader,
                                           &TestHost::AddHeader, 0, 0};
    Notify(SF_NOTIFY_PREPROC_HEADERS, &preproc);

    // The body as the host sends it, block by block.
    std::vector<std::string> blocks;
    size_t step = response.blockSize ? response.blockSize : 1;
    for (size_t at = 0; at < response.body.size(); at += step) {
        std::string piece = response.body.substr(at, step);
        if (response.framing == Framing::Chunked && !response.rawBody) {
            char size[24];
            snprintf(size, sizeof(size), "%zx\r\n", piece.size());
            piece = size + piece + "\r\n";
        }
        blocks.push_back(piece);
    }
    if (response.framing == Framing::Chunked && !response.rawBody) blocks.push_back("0\r\n\r\n");
    if (response.endsEarly && blocks.size() > 1) blocks.resize(1);

    std::vector<Header> finalHeaders = response.headers;
    auto has = [&](const char* name) {
        for (const Header& h : finalHeaders) {
            if (SameName(h.name, name)) return true;
        }
        return false;
    };
    if (response.framing == Framing::Length && !has("Content-Length")) {
        finalHeaders.push_back({"Content-Length", std::to_string(response.body.size())});
    } else if (response.framing == Framing::Chunked && !has("Transfer-Encoding")) {
        finalHeaders.push_back({"Transfer-Encoding", "chunked"});
    }

    std::vector<DWORD> statuses = response.interim;
    statuses.push_back(response.status);
    size_t firstBody = 0;
    for (size_t i = 0; i < statuses.size() && !closing_; i++) {
        bool final = i + 1 == statuses.size();
        std::vector<Header> interimHeaders;
        responseHeaders_ = final ? finalHeaders : interimHeaders;
        headers_ = &responseHeaders_;
        HTTP_FILTER_SEND_RESPONSE send = {&TestHost::GetHeader, &TestHost::SetHeader,
                                          &TestHost::AddHeader, statuses[i], 0};
        Notify(SF_NOTIFY_SEND_RESPONSE, &send);
        std::string block = "HTTP/1.1 " + std::to_string(statuses[i]) + " " +
                            ReasonPhrase(statuses[i]) + response.lineEnd;
        for (const Header& h : responseHeaders_)
            block += h.name + ": " + h.value + response.lineEnd;
        block += response.lineEnd;
        if (final && response.headerWithBody && !blocks.empty()) block += blocks[firstBody++];
        SendRaw(block);
        if (final && !response.secondHeaderPart.empty()) SendRaw(response.secondHeaderPart);
    }
    for (size_t i = firstBody; i < blocks.size() && !closing_; i++) SendRaw(blocks[i]);

    Exchange result;
    DWORD endStatus = 0;
    if (Enabled(SF_NOTIFY_END_OF_REQUEST)) {
        bool wasClosing = closing_;
        closing_ = false;  // END_OF_REQUEST still comes after an error
        endStatus = Notify(SF_NOTIFY_END_OF_REQUEST, nullptr);
        closing_ = closing_ || wasClosing;
    }
    bool closeHeader = false;
    for (const Header& h : responseHeaders_) {
        if (SameName(h.name, "Connection") && SameName(h.value, "close")) closeHeader = true;
    }
    bool closed = closing_ || endStatus == SF_STATUS_REQ_FINISHED || closeHeader ||
                  response.framing == Framing::None;
    FreeRequestMemory();
    refuse_ = -1;
    headers_ = nullptr;
    request_ = nullptr;
    if (closed) open_ = false;
    result = ParseResponse(wire_, closed);
    result.endStatus = endStatus;
    result.aborted = closing_;
    return result;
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
    host->SendRaw(std::string(static_cast<const char*>(buffer), *bytes));
    return TRUE;
}

void* TestHost::AllocMem(HTTP_FILTER_CONTEXT* pfc, DWORD size, DWORD) {
    auto* host = static_cast<TestHost*>(pfc->ServerContext);
    if (host->allocations_++ == host->refuse_) return nullptr;
    host->blocks_.push_back(std::make_unique<uint8_t[]>(size ? size : 1));
    return host->blocks_.back().get();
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
    std::string wanted = HeaderName(name);
    if (host->headers_ != &host->responseHeaders_) {
        if (SameName(wanted, "url")) return CopyOut(host->request_->url, buffer, size);
        if (SameName(wanted, "method")) return CopyOut(host->request_->method, buffer, size);
        if (SameName(wanted, "version")) return CopyOut(host->request_->protocol, buffer, size);
    }
    std::string joined;
    bool found = false;
    for (const Header& h : *host->headers_) {
        if (!SameName(h.name, wanted)) continue;
        if (found) joined += ", ";
        joined += h.value;
        found = true;
    }
    if (!found) {
        *size = 0;
        return FALSE;
    }
    return CopyOut(joined, buffer, size);
}

BOOL TestHost::SetHeader(HTTP_FILTER_CONTEXT* pfc, char* name, char* value) {
    auto* host = static_cast<TestHost*>(pfc->ServerContext);
    std::string wanted = HeaderName(name);
    std::vector<Header>& list = *host->headers_;
    size_t at = list.size();
    for (size_t i = list.size(); i-- > 0;) {
        if (SameName(list[i].name, wanted)) {
            list.erase(list.begin() + static_cast<long>(i));
            at = i;
        }
    }
    if (value[0]) list.insert(list.begin() + static_cast<long>(at), {wanted, value});
    return TRUE;
}

BOOL TestHost::AddHeader(HTTP_FILTER_CONTEXT* pfc, char* name, char* value) {
    auto* host = static_cast<TestHost*>(pfc->ServerContext);
    host->headers_->push_back({HeaderName(name), value});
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
