// An in-process web server for the filter: it drives the four notifications of each request as
// w3svc does, through w3svc's own filter session (w3svc/filter_session), whose callbacks the
// filter therefore meets here exactly as in the server; the client is a string instead of a
// socket. One connection stays open between requests (kept alive) until a response or the
// filter closes it.
//
// Per request: PREPROC_HEADERS; SEND_RESPONSE for every interim and the final status; the header
// block and the body as SEND_RAW_DATA blocks of a chosen size; END_OF_REQUEST. Like the server,
// the session hands what the filter writes with WriteClient only to the filters behind it, so the
// filter does not hear its own bytes again (unless SetRaisesOwnWrites). After SF_STATUS_REQ_ERROR
// the host offers nothing more of the response; END_OF_REQUEST still comes.
//
// AllocMem memory belongs to the request and is taken back after END_OF_REQUEST. Like a server's
// pool, the host keeps the blocks for the next request instead of returning them to the C library
// (whose fresh pages would be faulted in again on every response). Under AddressSanitizer every
// byte that is not handed out is poisoned: the unused tail of a reused block and every kept block
// between requests, so overruns and late uses are still caught. The session offers every
// SEND_RAW_DATA block in a buffer of exactly its size.
//
// Checking (on unless SetChecking(false)): AllocMem blocks come filled with a non-zero pattern, so
// the filter cannot rely on zeroed memory. Off (the benchmark), blocks come as they are.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "filter_session.h"
#include "isapi/httpfilter.h"

namespace testhost {

struct Header {
    std::string name;  // without the ':'
    std::string value;
};

struct HostRequest {
    std::string method = "GET";
    std::string url = "/index.html";
    std::string protocol = "HTTP/1.1";           // or "HTTP/1.0"
    std::string serverName = "www.example.com";  // sent as Host unless the headers carry one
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
    bool rawBody = false;            // send body as it is, without chunk framing of the host's own
    size_t blockSize = 65536;        // body bytes per SEND_RAW_DATA block
    std::vector<size_t> blockSizes;  // else these, in turn and repeating (each at least 1)
    bool headerWithBody = false;  // the first body block travels in the header block's notification
    std::string lineEnd = "\r\n";  // line end of the host's header block
    std::string secondHeaderPart;  // sent as a block of its own right after the header block
    bool ownHeaderBlock = false;   // the application wrote its header block: no SEND_RESPONSE
    bool endsEarly = false;        // the body stops after its first block (the application died)
    // The application failed once all its blocks were offered: the host breaks the connection
    // before END_OF_REQUEST, so every write of the filter's from then on fails.
    bool failsAtEnd = false;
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

class TestHost : private w3svc::WireSink, private w3svc::RequestMemory {
public:
    // Drives the filter linked into the test program, or one loaded from a library file.
    explicit TestHost(PFN_HTTPFILTERPROC proc = &HttpFilterProc,
                      DWORD flags = SF_NOTIFY_PREPROC_HEADERS | SF_NOTIFY_SEND_RESPONSE |
                                    SF_NOTIFY_SEND_RAW_DATA | SF_NOTIFY_END_OF_REQUEST);
    ~TestHost() override;
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    // Runs one request and parses what the client received.
    Exchange Run(const HostRequest& request, const HostResponse& response);
    // Runs one request and returns every byte the client received (valid until the next request),
    // without parsing it.
    const std::string& RunToWire(const HostRequest& request, const HostResponse& response);

    // See the checking paragraph above.
    void SetChecking(bool on) { checking_ = on; }
    // A host that leaves *size as it was when GetHeader fails for a header that is absent (the
    // interface asks for 0 there, and w3svc gives 0; some hosts do not).
    void SetAbsentSizeUntouched(bool on) { absentSizeUntouched_ = on; }
    // A host that hands a filter's WriteClient bytes back to that filter in a nested
    // SEND_RAW_DATA before they go out (the interface allows it; w3svc does not).
    void SetRaisesOwnWrites(bool on) { raisesOwnWrites_ = on; }
    // The AllocMem call with this number in the next request (0 = its first) returns null.
    void RefuseAllocation(int number) { refuse_ = number; }
    // Every AllocMem call of more than this many bytes returns null (0: none is refused).
    void RefuseAllocationsAbove(size_t size) { refuseAbove_ = size; }
    // Every AllocMem call of exactly this many bytes returns null (0: none is refused).
    void RefuseAllocationsOfSize(size_t size) { refuseExactly_ = size; }
    // The largest AllocMem block asked for in the last request.
    size_t LargestAllocation() const { return largest_; }
    // Bytes on the client's side after each body block of the last request was offered.
    const std::vector<size_t>& WireAfterBlocks() const { return wireAfterBlocks_; }
    // AllocMem blocks in use (taken back after each END_OF_REQUEST: always 0 between requests).
    size_t LiveBlocks() const { return session_ ? session_->RequestMemoryBlocks() : 0; }
    int connections() const { return connections_; }
    // Notifications the filter disabled in the last request.
    DWORD disabled() const { return disabled_; }
    // Notification types raised in the last request, nested ones included, in order.
    const std::vector<DWORD>& raised() const { return raised_; }
    // The connection's filter context (opening a connection when none is open); AllocMem
    // memory taken through it outside Run lives until the next request ends.
    HTTP_FILTER_CONTEXT* pfc() {
        if (!session_) NewConnection();
        return session_->Context(0);
    }

private:
    // The filter as the session calls it: records what was raised and what it answered.
    static DWORD Dispatch(HTTP_FILTER_CONTEXT* pfc, DWORD type, void* data);
    static BOOL GetHeaderLeavingSize(HTTP_FILTER_CONTEXT* pfc, char* name, void* buffer,
                                     DWORD* size);
    static BOOL WriteClientRaisingAgain(HTTP_FILTER_CONTEXT* pfc, void* buffer, DWORD* bytes,
                                        DWORD reserved);

    bool Wire(const char* data, size_t size) override;
    w3svc::PooledBlock Take(size_t size) override;
    void GiveBack(w3svc::PooledBlock block) override;

    void NewConnection();
    void CloseConnection();
    // The request as the server would have parsed it.
    void ParseRequest(const HostRequest& request);
    // The final or an interim head through SEND_RESPONSE, then its header block as raw data.
    void SendHead(const HostResponse& response, DWORD status, bool final, size_t blocks,
                  size_t* firstBody);
    // Body block `index` as the host sends it (framed as a chunk when the host frames them).
    std::string_view BodyBlock(const HostResponse& response, size_t index);
    // No more of the response is offered once a filter has answered ERROR.
    bool Aborted() const { return session_->Outcome().error; }

    PFN_HTTPFILTERPROC proc_;
    w3svc::FilterSet filters_;
    std::vector<w3svc::PooledBlock> spare_;  // kept for the next requests (poisoned)
    size_t spareBytes_ = 0;
    bool checking_ = true;
    bool absentSizeUntouched_ = false;
    bool raisesOwnWrites_ = false;
    // The session's callbacks behind GetHeaderLeavingSize and WriteClientRaisingAgain.
    decltype(HTTP_FILTER_PREPROC_HEADERS::GetHeader) sessionGetHeader_ = nullptr;
    decltype(HTTP_FILTER_CONTEXT::WriteClient) sessionWriteClient_ = nullptr;
    w3svc::Request request_;
    w3svc::Response response_;
    std::string headerText_;                // the header block being sent
    std::vector<std::string_view> pieces_;  // the body divided into blocks
    std::string framed_;                    // the chunk being sent
    int allocations_ = 0;
    int refuse_ = -1;
    size_t refuseAbove_ = 0;
    size_t refuseExactly_ = 0;
    size_t largest_ = 0;
    std::vector<size_t> wireAfterBlocks_;
    DWORD disabled_ = 0;
    std::vector<DWORD> raised_;
    std::string wire_;
    DWORD endStatus_ = 0;
    bool broken_ = false;   // writes to the client fail (HostResponse::failsAtEnd)
    bool closed_ = false;   // the last request left the connection closed
    bool aborted_ = false;  // a notification of the last request answered ERROR
    int connections_ = 0;
    // Declared last: it gives its memory back to this host when it goes.
    std::unique_ptr<w3svc::FilterSession> session_;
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
