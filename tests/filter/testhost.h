// An in-process web server for the filter: it implements the host side of the filter interface
// and drives the four notifications of each request as a server does, over one connection that
// stays open between requests (kept alive) until a response or the filter closes it.
//
// Per request: PREPROC_HEADERS; SEND_RESPONSE for every interim and the final status; the header
// block and the body as SEND_RAW_DATA blocks of a chosen size; END_OF_REQUEST; then all AllocMem
// memory of the request is freed (each block exactly its size, so the sanitizer sees overruns
// and late uses). WriteClient raises the nested SEND_RAW_DATA that a server raises for bytes a
// filter writes itself. SF_STATUS_REQ_ERROR from a notification closes the connection at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "isapi/httpfilter.h"

namespace testhost {

struct Header {
    std::string name;  // without the ':'
    std::string value;
};

struct HostRequest {
    std::string method = "GET";
    std::string url = "/index.html";
    std::string protocol = "HTTP/1.1";
    std::string serverName = "www.example.com";
    std::vector<Header> headers = {{"Accept-Encoding", "gzip, deflate"}};
};

enum class Framing {
    Length,   // "Content-Length:" with the body size, unless the headers carry one already
    Chunked,  // "Transfer-Encoding: chunked"; each body block is one chunk, then the last chunk
    None,     // no length: the body ends when the connection closes
};

struct HostResponse {
    std::vector<DWORD> interim;  // interim statuses sent before the final one (e.g. 100)
    DWORD status = 200;
    std::vector<Header> headers = {{"Content-Type", "text/html"}};
    std::string body;
    Framing framing = Framing::Length;
    bool rawBody = false;         // send body as it is, without chunk framing of the host's own
    size_t blockSize = 65536;     // body bytes per SEND_RAW_DATA block
    bool headerWithBody = false;  // the first body block travels in the header block's notification
    std::string lineEnd = "\r\n";  // line end of the host's header block
    std::string secondHeaderPart;  // sent as a block of its own right after the header block
    bool endsEarly = false;        // the body stops after its first block (the application died)
};

// What the client received for one request.
struct Exchange {
    std::string wire;      // every byte, header block included
    bool closed = false;   // the connection was closed after (or during) this response
    bool aborted = false;  // closed because a notification returned SF_STATUS_REQ_ERROR
    DWORD endStatus = 0;   // END_OF_REQUEST's status (0 when that notification was disabled)
    int status = 0;        // from the status line
    std::vector<Header> headers;
    std::string headerBlock;  // up to and including the blank line
    std::string body;         // framing removed: per Content-Length, chunks, or to the close
    bool complete = false;    // the body is whole by its framing

    bool Has(const std::string& name) const;
    std::string Get(const std::string& name) const;  // "" when absent
    int Count(const std::string& name) const;
};

class TestHost {
public:
    // Drives the filter linked into the test program, or one loaded from a library file.
    explicit TestHost(PFN_HTTPFILTERPROC proc = &HttpFilterProc,
                      DWORD flags = SF_NOTIFY_PREPROC_HEADERS | SF_NOTIFY_SEND_RESPONSE |
                                    SF_NOTIFY_SEND_RAW_DATA | SF_NOTIFY_END_OF_REQUEST);
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    Exchange Run(const HostRequest& request, const HostResponse& response);

    // The AllocMem call with this number in the next request (0 = its first) returns null.
    void RefuseAllocation(int number) { refuse_ = number; }
    // AllocMem memory still held (freed after each END_OF_REQUEST: always 0 between requests).
    size_t LiveBlocks() const { return blocks_.size(); }
    int connections() const { return connections_; }
    // Notifications the filter disabled in the last request.
    DWORD disabled() const { return disabled_; }
    // Notification types raised in the last request, nested ones included, in order.
    const std::vector<DWORD>& raised() const { return raised_; }
    // The connection's filter context (opening a connection when none is open); AllocMem
    // memory taken through it outside Run lives until the next request ends.
    HTTP_FILTER_CONTEXT* pfc() {
        if (!open_) NewConnection();
        return &pfc_;
    }

private:
    struct Block;
    static BOOL GetServerVariable(HTTP_FILTER_CONTEXT*, char*, void*, DWORD*);
    static BOOL AddResponseHeaders(HTTP_FILTER_CONTEXT*, char*, DWORD);
    static BOOL WriteClient(HTTP_FILTER_CONTEXT*, void*, DWORD*, DWORD);
    static void* AllocMem(HTTP_FILTER_CONTEXT*, DWORD, DWORD);
    static BOOL ServerSupportFunction(HTTP_FILTER_CONTEXT*, SF_REQ_TYPE, void*, ULONG_PTR,
                                      ULONG_PTR);
    static BOOL GetHeader(HTTP_FILTER_CONTEXT*, char*, void*, DWORD*);
    static BOOL SetHeader(HTTP_FILTER_CONTEXT*, char*, char*);
    static BOOL AddHeader(HTTP_FILTER_CONTEXT*, char*, char*);

    void NewConnection();
    bool Enabled(DWORD type) const;
    DWORD Notify(DWORD type, void* data);
    // Offers bytes to the filter as SEND_RAW_DATA and puts what it lets pass on the wire.
    void SendRaw(const std::string& bytes);
    void FreeRequestMemory();

    PFN_HTTPFILTERPROC proc_;
    DWORD flags_;
    HTTP_FILTER_CONTEXT pfc_{};
    const HostRequest* request_ = nullptr;
    std::vector<Header>* headers_ = nullptr;  // the headers GetHeader/SetHeader act on
    std::vector<Header> responseHeaders_;
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
    int allocations_ = 0;
    int refuse_ = -1;
    DWORD disabled_ = 0;
    std::vector<DWORD> raised_;
    std::string wire_;
    bool closing_ = false;  // an ERROR status ended the request
    bool open_ = false;
    int connections_ = 0;
};

// Parses a client's view of one response (header block, headers, body by its framing).
Exchange ParseResponse(const std::string& wire, bool closed);

// Inflates a whole raw deflate stream (windowBits -15) or gzip member (16 + 15); ok is false when
// the data is damaged, incomplete or followed by other bytes.
std::string Inflate(const std::string& coded, int windowBits, bool* ok);
// Decodes gzip data with the gzip program, a reader independent of zlib; ok as above.
std::string GunzipWithTool(const std::string& coded, bool* ok);
// Reproducible markup of the given size that compresses well.
std::string HtmlPage(size_t size);

}  // namespace testhost
