// mod_tarvex: runs filter libraries (tarvex.so) inside Apache httpd 2.4 through the filter
// interface, with w3svc's own filter session behind every callback, so the filter meets the
// same host in both servers.
//
// Where each notification comes from:
//   GetFilterVersion   child_init (each child process loads its own instance: threads started in
//                      the parent would not survive the fork)
//   PREPROC_HEADERS    post_read_request, on the request's headers_in
//   SEND_RESPONSE      the first call of the TARVEX output filter (content-set type), with the
//                      status and headers_out / err_headers_out / content type and encoding
//   SEND_RAW_DATA      the header block serialized (status line and headers, no framing), then
//                      every data bucket as it is read; what the filters let through is parsed
//                      back into the response's head and body buckets
//   END_OF_REQUEST     the EOS bucket (log_transaction and the request pool's cleanup stand in
//                      when no EOS came)
//   END_OF_NET_SESSION the connection pool's cleanup (one HTTP/2 stream is one connection here)
//   TerminateFilter    the child pool's cleanup
// Subrequests and internal redirects pass untouched.
#include <dlfcn.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "filter_host.h"
#include "filter_session.h"
#include "message.h"

// Apache's headers are C; its macros use C casts and the like.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wunused-parameter"
// C++20 has designated initializers, so directives get their typed handlers.
#define AP_HAVE_DESIGNATED_INITIALIZER
#include "httpd.h"
// httpd.h first: the others use its records.
#include "apr_strings.h"
#include "http_config.h"
#include "http_connection.h"
#include "http_core.h"
#include "http_log.h"
#include "http_protocol.h"
#include "http_request.h"
#include "http_ssl.h"
#include "util_filter.h"
#pragma GCC diagnostic pop

extern "C" __attribute__((visibility("default"))) module AP_MODULE_DECLARE_DATA tarvex_module;

#ifdef APLOG_USE_MODULE
APLOG_USE_MODULE(tarvex);
#endif

namespace tarvex_apache {

namespace {

constexpr char kFilterName[] = "TARVEX";
// A header block larger than this from a filter is refused rather than held without bound.
constexpr size_t kHeadLimit = 256 * 1024;
constexpr size_t kRawBlock = 64 * 1024;

struct ServerConfig {
    apr_array_header_t* libraries;  // const char*, in TarvexFilter order
};

// The filters of this child process; null in the parent and when none is configured.
w3svc::FilterSet* childFilters = nullptr;

// AllocMem memory, released after END_OF_REQUEST. Apache runs a request's notifications on one
// thread but a connection's requests (and an HTTP/2 connection's streams) may move between
// threads, so the per-thread pool of w3svc does not fit. Large blocks (a held body, its coded
// output) are mapped on their own: from the heap, 64 threads' worth of freed megabytes would
// stay resident in malloc's arenas. A few, up to kKeptBytes in all, are kept for the next
// request that asks for the same size (the same page): a fresh mapping costs a page fault for
// every 4 KB written. Only the same size is taken, so a block serves what it served before (a
// body of that length, or the output room for one) and touches no more pages than it did.
class HeapMemory : public w3svc::RequestMemory {
public:
    w3svc::PooledBlock Take(size_t size) override {
        size_t wanted = size == 0 ? 1 : size;
        if (wanted < kMappedBlock) return {std::malloc(wanted), wanted};
        wanted = (wanted + kPage - 1) & ~(kPage - 1);
        {
            std::lock_guard<std::mutex> guard(lock_);
            auto kept = std::find_if(kept_.rbegin(), kept_.rend(),
                                     [&](const w3svc::PooledBlock& b) { return b.size == wanted; });
            if (kept != kept_.rend()) {
                w3svc::PooledBlock block = *kept;
                kept_.erase(std::next(kept).base());
                keptBytes_ -= block.size;
                return block;
            }
        }
        void* data =
            mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return {data == MAP_FAILED ? nullptr : data, wanted};
    }
    void GiveBack(w3svc::PooledBlock block) override {
        if (block.size < kMappedBlock) {
            std::free(block.data);
            return;
        }
        if (block.size > kKeptBytes) {
            munmap(block.data, block.size);
            return;
        }
        std::vector<w3svc::PooledBlock> unmapped;
        {
            std::lock_guard<std::mutex> guard(lock_);
            kept_.push_back(block);
            keptBytes_ += block.size;
            // Those kept the longest go first.
            size_t oldest = 0;
            while (keptBytes_ > kKeptBytes) {
                keptBytes_ -= kept_[oldest].size;
                unmapped.push_back(kept_[oldest++]);
            }
            kept_.erase(kept_.begin(), kept_.begin() + static_cast<ptrdiff_t>(oldest));
        }
        for (const w3svc::PooledBlock& gone : unmapped) munmap(gone.data, gone.size);
    }

private:
    static constexpr size_t kMappedBlock = 64 * 1024;
    static constexpr size_t kPage = 4096;
    static constexpr size_t kKeptBytes = 4u << 20;
    std::mutex lock_;
    std::vector<w3svc::PooledBlock> kept_;  // oldest first
    size_t keptBytes_ = 0;
};

HeapMemory& TheHeap() {
    static HeapMemory heap;
    return heap;
}

struct RequestState;

// Bytes that passed the filters, for the request whose output filter is running.
class ResponseSink : public w3svc::WireSink {
public:
    bool Wire(const char* data, size_t size) override;
    RequestState* current = nullptr;
};

// One per connection (per stream on HTTP/2): the filters' contexts live as long as it does.
struct ConnectionState {
    ResponseSink sink;
    std::unique_ptr<w3svc::FilterSession> session;
};

struct RequestState {
    request_rec* r = nullptr;
    ConnectionState* connection = nullptr;
    w3svc::Request request;
    w3svc::Response response;
    bool responded = false;  // SEND_RESPONSE raised
    bool headIn = false;     // the header block was offered as raw data
    bool headOut = false;    // the filters' header block was applied to the response
    bool ended = false;      // END_OF_REQUEST raised
    bool passing = false;    // the filters take no raw data: buckets pass as they are
    bool failed = false;     // the response was cut off: nothing more is sent
    std::string pendingHead;
    apr_bucket_brigade* out = nullptr;  // while the output filter runs
};

w3svc::FilterSession& Session(RequestState* state) {
    return *state->connection->session;
}

// --- Apache records <-> the session's records ---------------------------------------------

void AddTable(apr_table_t* table, w3svc::HeaderList* headers) {
    const apr_array_header_t* array = apr_table_elts(table);
    const auto* entries = reinterpret_cast<const apr_table_entry_t*>(array->elts);
    for (int i = 0; i < array->nelts; ++i)
        if (entries[i].key) headers->Add(entries[i].key, entries[i].val ? entries[i].val : "");
}

void FillRequest(request_rec* r, w3svc::Request* request) {
    conn_rec* c = r->connection;
    request->method = r->method ? r->method : "";
    request->target = r->unparsed_uri ? r->unparsed_uri : "";
    // The filters tell HTTP/1.0 from the rest; an HTTP/2 stream is a request of the later kind.
    request->version = r->proto_num >= HTTP_VERSION(1, 1) ? 11 : 10;
    AddTable(r->headers_in, &request->headers);
    request->remoteAddr = r->useragent_ip ? r->useragent_ip : "";
    request->remotePort = c->client_addr ? c->client_addr->port : 0;
    request->localAddr = c->local_ip ? c->local_ip : "";
    request->localPort = c->local_addr ? c->local_addr->port : 0;
    request->secure = ap_ssl_conn_is_ssl(c);
}

// Request headers a filter changed in PREPROC_HEADERS go back to the request.
void ApplyRequest(request_rec* r, const w3svc::Request& request, const w3svc::Request& before) {
    if (request.method != before.method) {
        r->method = apr_pstrdup(r->pool, request.method.c_str());
        r->method_number = ap_method_number_of(r->method);
    }
    if (request.target != before.target) {
        r->unparsed_uri = apr_pstrdup(r->pool, request.target.c_str());
        ap_parse_uri(r, r->unparsed_uri);
    }
    if (request.headers.Fields() == before.headers.Fields()) return;
    apr_table_clear(r->headers_in);
    for (const auto& [name, value] : request.headers.Fields())
        apr_table_add(r->headers_in, name.c_str(), value.c_str());
}

// The response head as the client would get it from Apache, framing apart.
void FillResponse(request_rec* r, w3svc::Response* response) {
    *response = w3svc::Response();
    response->status = r->status;
    AddTable(r->headers_out, &response->headers);
    AddTable(r->err_headers_out, &response->headers);
    if (r->content_type) response->headers.Set("Content-Type", r->content_type);
    if (r->content_encoding) response->headers.Set("Content-Encoding", r->content_encoding);
    response->headers.Remove("Transfer-Encoding");
}

// Replaces the response's head with `headers`. Framing is Apache's own (chunked, or DATA
// frames on HTTP/2), so a filter's Transfer-Encoding and "Connection: close" are not taken:
// a body without a length is framed by Apache and the connection stays usable.
void ApplyResponse(request_rec* r, const w3svc::HeaderList& headers) {
    apr_table_clear(r->headers_out);
    apr_table_clear(r->err_headers_out);
    r->content_encoding = nullptr;
    r->clength = 0;
    for (const auto& [name, value] : headers.Fields()) {
        const char* copy = apr_pstrdup(r->pool, value.c_str());
        if (w3svc::EqualNoCase(name, "Content-Type")) {
            ap_set_content_type(r, copy);
        } else if (w3svc::EqualNoCase(name, "Content-Length")) {
            apr_off_t length = 0;
            if (apr_strtoff(&length, copy, nullptr, 10) == APR_SUCCESS && length >= 0)
                ap_set_content_length(r, length);
        } else if (w3svc::EqualNoCase(name, "Transfer-Encoding") ||
                   w3svc::EqualNoCase(name, "Keep-Alive") ||
                   (w3svc::EqualNoCase(name, "Connection") &&
                    (w3svc::HasToken(value, "close") || w3svc::HasToken(value, "keep-alive")))) {
            continue;
        } else {
            if (w3svc::EqualNoCase(name, "Content-Encoding")) r->content_encoding = copy;
            apr_table_addn(r->headers_out, apr_pstrdup(r->pool, name.c_str()), copy);
        }
    }
}

// "HTTP/1.1 200 OK\r\nName: value\r\n...\r\n" -> the fields; false when it is no header block.
bool ParseHead(std::string_view block, w3svc::HeaderList* headers) {
    size_t eol = block.find("\r\n");
    if (eol == std::string_view::npos || block.substr(0, 5) != "HTTP/") return false;
    block.remove_prefix(eol + 2);
    while (!block.empty()) {
        eol = block.find("\r\n");
        std::string_view line = block.substr(0, eol);
        block.remove_prefix(eol == std::string_view::npos ? block.size() : eol + 2);
        if (line.empty()) break;
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return false;
        headers->Add(line.substr(0, colon), w3svc::TrimField(line.substr(colon + 1)));
    }
    return true;
}

// --- the filters' bytes ----------------------------------------------------------------------

bool AddBody(RequestState* state, const char* data, size_t size) {
    if (size == 0 || state->r->header_only) return true;
    apr_bucket* bucket =
        apr_bucket_heap_create(data, size, nullptr, state->r->connection->bucket_alloc);
    APR_BRIGADE_INSERT_TAIL(state->out, bucket);
    return true;
}

bool ResponseSink::Wire(const char* data, size_t size) {
    RequestState* state = current;
    if (!state || !state->out) return false;  // the response is over for Apache
    if (state->headOut) return AddBody(state, data, size);
    state->pendingHead.append(data, size);
    size_t end = state->pendingHead.find("\r\n\r\n");
    if (end == std::string::npos) return state->pendingHead.size() <= kHeadLimit;
    w3svc::HeaderList headers;
    std::string_view block(state->pendingHead.data(), end + 4);
    if (!ParseHead(block, &headers)) {
        ap_log_rerror(APLOG_MARK, APLOG_ERR, 0, state->r, "a filter sent no valid header block");
        return false;
    }
    ApplyResponse(state->r, headers);
    state->headOut = true;
    std::string rest = state->pendingHead.substr(end + 4);
    state->pendingHead.clear();
    return AddBody(state, rest.data(), rest.size());
}

// --- notifications ---------------------------------------------------------------------------

// Whether some filter still takes one of the notifications in `types` for this request.
bool Wants(w3svc::FilterSession& session, DWORD types) {
    const auto& filters = childFilters->Filters();
    for (size_t i = 0; i < filters.size(); ++i)
        if (filters[i].flags & ~session.DisabledNotifications(i) & types) return true;
    return false;
}

void EndRequest(RequestState* state) {
    if (state->ended) return;
    state->ended = true;
    Session(state).EndOfRequest();
    state->connection->sink.current = nullptr;
}

apr_status_t EndRequestCleanup(void* data) {
    auto* state = static_cast<RequestState*>(data);
    state->out = nullptr;  // nothing more reaches the client
    EndRequest(state);
    delete state;
    return APR_SUCCESS;
}

apr_status_t ConnectionCleanup(void* data) {
    delete static_cast<ConnectionState*>(data);
    return APR_SUCCESS;
}

ConnectionState* ConnectionOf(conn_rec* c) {
    auto* connection =
        static_cast<ConnectionState*>(ap_get_module_config(c->conn_config, &tarvex_module));
    if (connection) return connection;
    connection = new ConnectionState;
    connection->session =
        std::make_unique<w3svc::FilterSession>(*childFilters, connection->sink, &TheHeap());
    ap_set_module_config(c->conn_config, &tarvex_module, connection);
    apr_pool_cleanup_register(c->pool, connection, ConnectionCleanup, apr_pool_cleanup_null);
    return connection;
}

RequestState* StateOf(request_rec* r) {
    return static_cast<RequestState*>(ap_get_module_config(r->request_config, &tarvex_module));
}

int PostReadRequest(request_rec* r) {
    if (!childFilters || childFilters->Filters().empty() || r->main || r->prev) return DECLINED;
    auto* state = new RequestState;
    state->r = r;
    state->connection = ConnectionOf(r->connection);
    FillRequest(r, &state->request);
    ap_set_module_config(r->request_config, &tarvex_module, state);
    apr_pool_cleanup_register(r->pool, state, EndRequestCleanup, apr_pool_cleanup_null);

    w3svc::FilterSession& session = Session(state);
    state->connection->sink.current = state;
    session.BeginRequest(&state->request);
    const w3svc::Request before = state->request;
    session.PreprocHeaders();
    ApplyRequest(r, state->request, before);
    if (session.Outcome().error) return HTTP_INTERNAL_SERVER_ERROR;
    return DECLINED;
}

void InsertFilter(request_rec* r) {
    RequestState* state = StateOf(r);
    if (!state || state->ended || state->responded) return;
    w3svc::FilterSession& session = Session(state);
    constexpr DWORD kResponseNotifications =
        SF_NOTIFY_SEND_RESPONSE | SF_NOTIFY_SEND_RAW_DATA | SF_NOTIFY_END_OF_REQUEST;
    if (!Wants(session, kResponseNotifications)) return;
    for (ap_filter_t* f = r->output_filters; f; f = f->next)
        if (f->ctx == state) return;  // already in this chain
    ap_add_output_filter(kFilterName, state, r, r->connection);
}

int LogTransaction(request_rec* r) {
    RequestState* state = StateOf(r);
    if (state) {
        state->out = nullptr;
        EndRequest(state);
    }
    return DECLINED;
}

// SEND_RESPONSE; a filter's changes to the head go back to the request.
void RaiseSendResponse(RequestState* state) {
    state->responded = true;
    request_rec* r = state->r;
    FillResponse(r, &state->response);
    const w3svc::HeaderList before = state->response.headers;
    Session(state).SendResponse(&state->response);
    if (state->response.headers.Fields() != before.Fields())
        ApplyResponse(r, state->response.headers);
}

// Raw data through the filters; the first block is the header block.
bool Raw(RequestState* state, const char* data, size_t size) {
    w3svc::FilterSession& session = Session(state);
    if (!state->headIn) {
        state->headIn = true;
        std::string head = w3svc::SerializeHead(state->response);
        if (!session.SendRaw(head.data(), head.size())) return false;
    }
    // A bucket can hold more than a block (a whole file, mapped); the filters see it in blocks of
    // the size w3svc reads, so that each block's copy stays small and is reused.
    for (size_t offset = 0; offset < size; offset += kRawBlock)
        if (!session.SendRaw(data + offset, std::min(kRawBlock, size - offset))) return false;
    return true;
}

apr_status_t PassOut(ap_filter_t* f, RequestState* state) {
    if (APR_BRIGADE_EMPTY(state->out)) return APR_SUCCESS;
    apr_status_t rv = ap_pass_brigade(f->next, state->out);
    apr_brigade_cleanup(state->out);
    return rv;
}

apr_status_t Broken(ap_filter_t* f, RequestState* state, apr_bucket_brigade* bb) {
    ap_log_rerror(APLOG_MARK, APLOG_INFO, 0, f->r, "response ended by a filter or the client");
    f->r->connection->keepalive = AP_CONN_CLOSE;
    state->out = nullptr;
    state->failed = true;
    apr_brigade_cleanup(bb);
    return APR_EGENERAL;
}

// A HEAD's body never goes out. When a filter took its length away (a coded body's length is
// known only once it is coded), the body must not give Apache a length to count either.
apr_bucket_brigade* WithoutHeadBody(request_rec* r, apr_bucket_brigade* bb) {
    if (!r->header_only || apr_table_get(r->headers_out, "Content-Length")) return bb;
    for (apr_bucket* e = APR_BRIGADE_FIRST(bb); e != APR_BRIGADE_SENTINEL(bb);) {
        apr_bucket* next = APR_BUCKET_NEXT(e);
        if (!APR_BUCKET_IS_METADATA(e)) apr_bucket_delete(e);
        e = next;
    }
    return bb;
}

// The output filter, in the shape of mod_deflate: one brigade read bucket by bucket, data
// offered to the filters as it comes, FLUSH and EOS passed on in order.
apr_status_t OutputFilter(ap_filter_t* f, apr_bucket_brigade* bb) {
    auto* state = static_cast<RequestState*>(f->ctx);
    request_rec* r = f->r;
    if (!state || state->ended || r->main) {
        ap_remove_output_filter(f);
        return ap_pass_brigade(f->next, bb);
    }
    if (state->failed) {
        apr_brigade_cleanup(bb);
        return APR_EGENERAL;
    }
    if (APR_BRIGADE_EMPTY(bb)) return APR_SUCCESS;
    w3svc::FilterSession& session = Session(state);
    state->connection->sink.current = state;
    if (!state->responded) {
        RaiseSendResponse(state);
        if (!session.RawDataWanted()) {
            state->passing = true;
            if (!Wants(session, SF_NOTIFY_END_OF_REQUEST)) {
                EndRequest(state);
                ap_remove_output_filter(f);
                return ap_pass_brigade(f->next, WithoutHeadBody(r, bb));
            }
        }
    }
    if (state->passing) {
        // Only END_OF_REQUEST is still wanted: raise it when EOS goes by.
        for (apr_bucket* e = APR_BRIGADE_FIRST(bb); e != APR_BRIGADE_SENTINEL(bb);
             e = APR_BUCKET_NEXT(e)) {
            if (APR_BUCKET_IS_EOS(e)) {
                EndRequest(state);
                ap_remove_output_filter(f);
                break;
            }
        }
        return ap_pass_brigade(f->next, WithoutHeadBody(r, bb));
    }
    if (!state->out) state->out = apr_brigade_create(r->pool, r->connection->bucket_alloc);

    while (!APR_BRIGADE_EMPTY(bb)) {
        apr_bucket* e = APR_BRIGADE_FIRST(bb);
        if (APR_BUCKET_IS_EOS(e)) {
            if (!state->headIn && !Raw(state, nullptr, 0)) return Broken(f, state, bb);
            EndRequest(state);
            if (!state->headOut) {
                // The client gets the head as it was made and no body: its connection closes,
                // so that no length it was promised leaves it waiting.
                ap_log_rerror(APLOG_MARK, APLOG_WARNING, 0, r,
                              "a filter kept the header block; the response goes out as made");
                r->connection->keepalive = AP_CONN_CLOSE;
            }
            APR_BUCKET_REMOVE(e);
            APR_BRIGADE_INSERT_TAIL(state->out, e);
            ap_remove_output_filter(f);
            apr_status_t rv = PassOut(f, state);
            apr_brigade_cleanup(bb);
            state->out = nullptr;
            return rv;
        }
        if (APR_BUCKET_IS_FLUSH(e)) {
            // The filters flush each block they send; before the head is out there is
            // nothing to flush, and a flush would send Apache's head early.
            if (state->headOut) {
                APR_BUCKET_REMOVE(e);
                APR_BRIGADE_INSERT_TAIL(state->out, e);
                apr_status_t rv = PassOut(f, state);
                if (rv != APR_SUCCESS) return rv;
            } else {
                apr_bucket_delete(e);
            }
            continue;
        }
        if (APR_BUCKET_IS_METADATA(e)) {
            APR_BUCKET_REMOVE(e);
            APR_BRIGADE_INSERT_TAIL(state->out, e);
            continue;
        }
        if (APR_BUCKET_IS_FILE(e)) {
            // The filters copy every block they are offered, so the file is read into blocks of
            // their size: mapping it instead costs a page fault per 4 KB and an unmapping (a
            // flush of every thread's TLB) per response.
            apr_bucket_file_enable_mmap(e, 0);
            apr_bucket_file_set_buf_size(e, kRawBlock);
        }
        const char* data = nullptr;
        apr_size_t size = 0;
        apr_status_t rv = apr_bucket_read(e, &data, &size, APR_NONBLOCK_READ);
        if (rv == APR_EAGAIN) {
            // Nothing more for now (a CGI program thinking): what is ready goes to the client.
            if (state->headOut) {
                APR_BRIGADE_INSERT_TAIL(state->out,
                                        apr_bucket_flush_create(r->connection->bucket_alloc));
                rv = PassOut(f, state);
                if (rv != APR_SUCCESS) return rv;
            }
            rv = apr_bucket_read(e, &data, &size, APR_BLOCK_READ);
        }
        if (rv != APR_SUCCESS) {
            ap_log_rerror(APLOG_MARK, APLOG_ERR, rv, r, "reading the response body");
            return rv;
        }
        if (!Raw(state, data, size)) return Broken(f, state, bb);
        apr_bucket_delete(e);
    }
    if (!state->headOut) return APR_SUCCESS;
    return PassOut(f, state);
}

// --- start and stop --------------------------------------------------------------------------

int PostConfig(apr_pool_t*, apr_pool_t*, apr_pool_t*, server_rec* s) {
    auto* config =
        static_cast<ServerConfig*>(ap_get_module_config(s->module_config, &tarvex_module));
    for (int i = 0; i < config->libraries->nelts; ++i) {
        const char* path = APR_ARRAY_IDX(config->libraries, i, const char*);
        // Checked here so that a wrong path stops the server at start with a clear message; the
        // filter itself starts in each child.
        void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        const char* why = library ? nullptr : dlerror();
        if (library && (!dlsym(library, "GetFilterVersion") || !dlsym(library, "HttpFilterProc")))
            why = "it lacks GetFilterVersion or HttpFilterProc";
        if (library) dlclose(library);
        if (why) {
            ap_log_error(APLOG_MARK, APLOG_CRIT, 0, s, "TarvexFilter %s: %s", path, why);
            return HTTP_INTERNAL_SERVER_ERROR;
        }
    }
    return OK;
}

apr_status_t TerminateFilters(void*) {
    delete childFilters;  // TerminateFilter once for each filter
    childFilters = nullptr;
    return APR_SUCCESS;
}

void ChildInit(apr_pool_t* pchild, server_rec* s) {
    auto* config =
        static_cast<ServerConfig*>(ap_get_module_config(s->module_config, &tarvex_module));
    if (config->libraries->nelts == 0) return;
    std::vector<w3svc::FilterSource> sources;
    for (int i = 0; i < config->libraries->nelts; ++i) {
        const char* path = APR_ARRAY_IDX(config->libraries, i, const char*);
        std::string name = path;
        name = name.substr(name.find_last_of('/') + 1);
        sources.push_back({name.substr(0, name.find('.')), path});
    }
    childFilters = new w3svc::FilterSet;
    childFilters->Load(sources);
    apr_pool_cleanup_register(pchild, nullptr, TerminateFilters, apr_pool_cleanup_null);
}

void* CreateServerConfig(apr_pool_t* pool, server_rec*) {
    auto* config = static_cast<ServerConfig*>(apr_pcalloc(pool, sizeof(ServerConfig)));
    config->libraries = apr_array_make(pool, 1, sizeof(const char*));
    return config;
}

const char* AddFilterLibrary(cmd_parms* cmd, void*, const char* path) {
    const char* error = ap_check_cmd_context(cmd, GLOBAL_ONLY);
    if (error) return error;
    auto* config = static_cast<ServerConfig*>(
        ap_get_module_config(cmd->server->module_config, &tarvex_module));
    APR_ARRAY_PUSH(config->libraries, const char*) = ap_server_root_relative(cmd->pool, path);
    return nullptr;
}

const command_rec kCommands[] = {
    AP_INIT_TAKE1("TarvexFilter", AddFilterLibrary, nullptr, RSRC_CONF,
                  "a filter library to load (tarvex.so); may be given more than once"),
    {nullptr, {.no_args = nullptr}, nullptr, 0, RAW_ARGS, nullptr},
};

void RegisterHooks(apr_pool_t*) {
    ap_hook_post_config(PostConfig, nullptr, nullptr, APR_HOOK_MIDDLE);
    ap_hook_child_init(ChildInit, nullptr, nullptr, APR_HOOK_MIDDLE);
    ap_hook_post_read_request(PostReadRequest, nullptr, nullptr, APR_HOOK_MIDDLE);
    ap_hook_insert_filter(InsertFilter, nullptr, nullptr, APR_HOOK_MIDDLE);
    // An error response (a 304 among them) is sent through a fresh chain.
    ap_hook_insert_error_filter(InsertFilter, nullptr, nullptr, APR_HOOK_MIDDLE);
    ap_hook_log_transaction(LogTransaction, nullptr, nullptr, APR_HOOK_FIRST);
    ap_register_output_filter(kFilterName, OutputFilter, nullptr, AP_FTYPE_CONTENT_SET);
}

}  // namespace

}  // namespace tarvex_apache

module AP_MODULE_DECLARE_DATA tarvex_module = {
    STANDARD20_MODULE_STUFF,
    nullptr,
    nullptr,
    tarvex_apache::CreateServerConfig,
    nullptr,
    tarvex_apache::kCommands,
    tarvex_apache::RegisterHooks,
    AP_MODULE_FLAG_NONE,
};
