// The filters' view of one connection: one HTTP_FILTER_CONTEXT per filter for the life of the
// connection, the host callbacks behind it, and the notifications of each request in filter
// order. Every byte for the client leaves through SendRaw, so that SEND_RAW_DATA sees exactly
// what goes on the wire; a filter's WriteClient passes the filters behind it (nested) first.
//
// The notifications raised are PREPROC_HEADERS, SEND_RESPONSE, SEND_RAW_DATA, END_OF_REQUEST
// and, when the connection ends, END_OF_NET_SESSION; the others of the interface are not.
//
// Memory from AllocMem is released after END_OF_REQUEST of the request that allocated it, so a
// kept-alive connection does not grow with its requests; the rest goes with the connection.
// Released blocks go back to the thread's pool (block_pool.h) for its next requests, unless the
// session was given a RequestMemory of its own; AllocMem promises no zeroed memory.
//
// SEND_RAW_DATA offers each block in a copy of exactly its size. Under AddressSanitizer every
// byte past it is poisoned, and the whole copy between notifications, so a filter that reads
// beyond cbInData or keeps the pointer is caught.
//
// The filter tests drive the filter through this class too (tests/filter/testhost), so the
// callbacks they exercise are the server's own.
//
// Not thread-safe: one connection's notifications come one after another, on its own strand.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "block_pool.h"
#include "filter_host.h"
#include "message.h"

namespace w3svc {

// The connection side: where the bytes go.
class WireSink {
public:
    virtual ~WireSink() = default;
    // Appends bytes for the client. Returns false once the connection is gone.
    virtual bool Wire(const char* data, size_t size) = 0;
};

// Where the requests' AllocMem memory comes from, for a host that checks how filters use it.
class RequestMemory {
public:
    virtual ~RequestMemory() = default;
    // A block of at least `size` bytes, not zeroed; data is null when none is given.
    virtual PooledBlock Take(size_t size) = 0;
    // A block from Take, once its request has ended.
    virtual void GiveBack(PooledBlock block) = 0;
};

// What the filters decided about the request so far.
struct FilterOutcome {
    bool close = false;     // FINISHED or ERROR: close the connection after the response
    bool answered = false;  // the request was completed by a filter (FINISHED* in PREPROC)
    bool error = false;     // a filter returned ERROR
};

class FilterSession {
public:
    // Without `memory`, AllocMem takes from the thread's block pool.
    FilterSession(const FilterSet& filters, WireSink& sink, RequestMemory* memory = nullptr);
    ~FilterSession();  // END_OF_NET_SESSION to the filters that asked, then frees all memory
    FilterSession(const FilterSession&) = delete;
    FilterSession& operator=(const FilterSession&) = delete;

    // Starts a request: notifications enabled again, outcome cleared. `request` must live
    // until EndOfRequest.
    void BeginRequest(Request* request);
    void PreprocHeaders();
    // SEND_RESPONSE for a response head about to be sent; filters may change `response`.
    // Also used for interim 1xx responses.
    void SendResponse(Response* response);
    // Host bytes for the client: SEND_RAW_DATA through every filter, then the wire. False once
    // nothing more can reach the client: the connection is gone, or a filter answered a block
    // with ERROR (what follows would leave a gap in the body, so the response ends there).
    bool SendRaw(const char* data, size_t size);
    // Whether a filter still takes SEND_RAW_DATA for the current request; when none does, the
    // body may go to the client by other means than SendRaw.
    bool RawDataWanted() const;
    // The response failed part-way (its application died, timed out, or the client went away):
    // from now on nothing more reaches the client, neither the host's blocks nor the filters'
    // WriteClient, which fail. Called before END_OF_REQUEST, so that a filter holding the body
    // learns there that it cannot be delivered (and never takes it for a whole one).
    void Break() { broken_ = true; }
    // END_OF_REQUEST, then the request's AllocMem memory is released.
    void EndOfRequest();

    const FilterOutcome& Outcome() const { return outcome_; }

    // Blocks from AllocMem not yet released (they go after END_OF_REQUEST).
    size_t RequestMemoryBlocks() const { return requestMemory_.size(); }

    // The context the filter at `index` (notification order) is called with.
    HTTP_FILTER_CONTEXT* Context(size_t index);
    // What that filter switched off for the current (or the last) request.
    DWORD DisabledNotifications(size_t index) const;

    // Server variables as GetServerVariable reports them; false when unknown.
    bool ServerVariable(const std::string& name, std::string* value) const;

private:
    struct Slot;
    friend struct FilterCallbacks;

    void Notify(DWORD type, void* data);
    bool RawFrom(size_t first, const char* data, size_t size);
    bool RawDataWantedFrom(size_t first) const;
    void* Allocate(size_t size);
    void ReleaseRequestMemory();

    bool Enabled(size_t index, DWORD type) const;
    void Apply(DWORD status, DWORD type);

    const FilterSet& filters_;
    WireSink& sink_;
    RequestMemory& memory_;
    std::vector<std::unique_ptr<Slot>> slots_;
    Request* request_ = nullptr;
    Response* response_ = nullptr;  // during SEND_RESPONSE
    FilterOutcome outcome_;
    HeaderList extraHeaders_;  // from AddResponseHeaders, added to the next response head
    size_t rawLevel_ = 0;
    std::vector<PooledBlock> requestMemory_;
    int depth_ = 0;        // notifications in progress (WriteClient is refused outside them)
    bool broken_ = false;  // nothing more reaches the client (see SendRaw)
};

}  // namespace w3svc
