/*
 * Takes a connection's requests, responses and outgoing bytes through the filter chain, and
 * implements the callbacks by which filters reach back into the session. BeginRequest comes first
 * and resets the per-request state; EndOfRequest notifies the filters, then releases their memory
 * and forgets the request. Notify and RawFrom walk the slots in filter order until a status other
 * than "next notification" ends the walk, and Apply gathers those statuses in outcome_. Raw bytes
 * leave through the sink; once broken_ is set, nothing more is written for the rest of the
 * session.
 */
#include "filter_session.h"

#include <sanitizer/asan_interface.h>

#include <cctype>
#include <cstring>
#include <deque>
#include <memory>
#include <string_view>

#include "server_identity.h"

namespace w3svc {

// What the session keeps for one filter. The context handed to the filter points back at its slot,
// so a slot must never move; the constructor therefore allocates each one separately.
struct FilterSession::Slot {
    HTTP_FILTER_CONTEXT context;
    FilterSession* session = nullptr;
    size_t index = 0;
    DWORD disabled = 0;  // notifications switched off for the current request
};

namespace {

constexpr size_t kKeptRawCopy = 80 * 1024;  // a file block and its header block

// The filters' copy of one SEND_RAW_DATA block (they may change the bytes in place). A new
// buffer is exactly as large as the block, so the allocator's own red zone follows it; the
// unused tail of a larger kept buffer is poisoned instead.
class RawCopy {
public:
    RawCopy() = default;
    RawCopy(const RawCopy&) = delete;
    RawCopy& operator=(const RawCopy&) = delete;
    ~RawCopy() { Free(); }

    // Returns a copy that stays usable until Done. If a 300-byte block follows one of 1000 bytes,
    // the buffer is reused and the 700 bytes behind the block are poisoned, so AddressSanitizer
    // reports a filter that runs past its data.
    char* Hold(const char* data, size_t size) {
        if (capacity_ < size || !data_) {
            Free();
            // An empty block still gets a one-byte buffer, so filters receive a non-null pointer;
            // that byte is poisoned below.
            capacity_ = size == 0 ? 1 : size;
            data_ = std::make_unique_for_overwrite<char[]>(capacity_);
        }
        // Opens the whole buffer first, because Done or a shorter block left some of it poisoned
        // and the copy below may need that part.
        ASAN_UNPOISON_MEMORY_REGION(data_.get(), capacity_);
        ASAN_POISON_MEMORY_REGION(data_.get() + size, capacity_ - size);
        if (size > 0) std::memcpy(data_.get(), data, size);
        return data_.get();
    }

    // The notifications are over: nothing of the copy may be used until the next Hold.
    void Done() {
        // A buffer above 81920 bytes is freed at once, so one huge block does not tie up the
        // thread's memory for good.
        if (capacity_ > kKeptRawCopy)
            Free();
        else
            ASAN_POISON_MEMORY_REGION(data_.get(), capacity_);
    }

private:
    void Free() {
        // Manual poisoning is lifted before the memory goes back to the allocator.
        if (data_) ASAN_UNPOISON_MEMORY_REGION(data_.get(), capacity_);
        data_.reset();
        capacity_ = 0;
    }

    std::unique_ptr<char[]> data_;
    size_t capacity_ = 0;
};

// SEND_RAW_DATA copies by nesting level (a filter's WriteClient passes the later filters while
// the earlier block is still in use). They belong to the thread, not the connection: passing a
// block through the filters never waits, so no other request on the thread can use them
// meanwhile, and idle connections hold none. A deque keeps a level's buffer in place while
// deeper levels are added.
std::deque<RawCopy>& RawCopies() {
    static thread_local std::deque<RawCopy> copies;
    return copies;
}

// The server's request memory: the thread's block pool.
class PoolMemory : public RequestMemory {
public:
    PooledBlock Take(size_t size) override { return TakeBlock(size == 0 ? 1 : size); }
    void GiveBack(PooledBlock block) override { GiveBackBlock(block); }
};

PoolMemory& ThePool() {
    // Shared by the sessions that were given no memory of their own; the object has no data
    // members, so sharing it needs no lock.
    static PoolMemory pool;
    return pool;
}

// The types a filter can switch off for the current request. Enabled ignores the disabled mask for
// other types, so the end of the session is still announced.
constexpr DWORD kRequestNotifications = SF_NOTIFY_PREPROC_HEADERS | SF_NOTIFY_SEND_RESPONSE |
                                        SF_NOTIFY_SEND_RAW_DATA | SF_NOTIFY_END_OF_REQUEST;

// Copies value and terminator into the caller's buffer, as the interface describes.
BOOL CopyOut(std::string_view value, void* buffer, DWORD* size) {
    if (!size) return FALSE;
    // The terminator counts: "abc" needs 4. With *size at 3, or with no buffer at all, nothing is
    // copied, *size becomes 4 and the caller can try again with enough room.
    DWORD need = static_cast<DWORD>(value.size() + 1);
    if (!buffer || *size < need) {
        *size = need;
        return FALSE;
    }
    std::memcpy(buffer, value.data(), value.size());
    static_cast<char*>(buffer)[value.size()] = '\0';
    *size = need;
    return TRUE;
}

// A header or variable that does not exist needs no room: *size becomes 0, so that a caller
// can tell "absent" from "too small for the value".
BOOL Absent(DWORD* size) {
    if (size) *size = 0;
    return FALSE;
}

// "Accept-Encoding:" -> "Accept-Encoding".
std::string_view FieldName(const char* name) {
    // Colons and blanks are stripped in any mix, so "Host: " gives "Host". A name of nothing else
    // becomes empty, which the two Change functions refuse.
    std::string_view n = name ? name : "";
    while (!n.empty() && (n.back() == ':' || n.back() == ' ')) n.remove_suffix(1);
    return n;
}

// Values of every field of that name, joined as RFC 9110 section 5.3 allows.
bool JoinedField(const HeaderList& headers, std::string_view name, std::string* out) {
    // Appends to *out, so the caller passes an empty string: fields "gzip" and "br" give "gzip,
    // br". The flag, not the text, reports a match, since a field may be present with an empty
    // value.
    bool found = false;
    for (const auto& [n, v] : headers.Fields()) {
        if (!EqualNoCase(n, name)) continue;
        if (found) *out += ", ";
        *out += v;
        found = true;
    }
    return found;
}

// A header for the caller's buffer: a single field is copied as it is, several are joined.
BOOL CopyField(const HeaderList& headers, std::string_view name, void* buffer, DWORD* size) {
    const std::string* first = nullptr;
    size_t count = 0;
    for (const auto& [n, v] : headers.Fields()) {
        if (!EqualNoCase(n, name)) continue;
        if (!first) first = &v;
        ++count;
    }
    // A field that exists with an empty value is not absent: it goes through CopyOut and reports
    // size 1.
    if (count == 0) return Absent(size);
    if (count == 1) return CopyOut(*first, buffer, size);
    std::string joined;
    JoinedField(headers, name, &joined);
    return CopyOut(joined, buffer, size);
}

// ChangeRequest uses this to send these names to the request's own members instead of its header
// list. Case does not matter.
bool IsRequestLineItem(std::string_view name) {
    return EqualNoCase(name, "url") || EqualNoCase(name, "method") || EqualNoCase(name, "version");
}

// Every header field as "HTTP_NAME:value" lines.
std::string AllHttp(const Request& r) {
    // Accept-Encoding with the value gzip gives "HTTP_ACCEPT_ENCODING:gzip". Repeated fields keep
    // a line each, where a lookup of the single variable joins them.
    std::string all;
    for (const auto& [n, v] : r.headers.Fields()) {
        all += "HTTP_";
        for (char c : n) all += c == '-' ? '_' : static_cast<char>(std::toupper(c));
        all += ":" + v + "\n";
    }
    return all;
}

// The server variables other than HTTP_<field>, by their exact names.
struct ServerVariableEntry {
    std::string_view name;
    std::string (*read)(const Request&);
};

// Values are read from the live request at each lookup, so REQUEST_METHOD shows a method that a
// filter has just replaced. The lambdas capture nothing and so fit the plain function pointer.
constexpr ServerVariableEntry kServerVariables[] = {
    {"SERVER_NAME", [](const Request& r) { return r.ServerName(); }},
    {"SERVER_PORT", [](const Request& r) { return std::to_string(r.localPort); }},
    {"SERVER_PROTOCOL", [](const Request& r) { return r.Protocol(); }},
    {"SERVER_SOFTWARE", [](const Request&) { return std::string(kServerIdentity); }},
    {"REMOTE_ADDR", [](const Request& r) { return r.remoteAddr; }},
    {"REMOTE_HOST", [](const Request& r) { return r.remoteAddr; }},
    {"REMOTE_PORT", [](const Request& r) { return std::to_string(r.remotePort); }},
    {"LOCAL_ADDR", [](const Request& r) { return r.localAddr; }},
    {"REQUEST_METHOD", [](const Request& r) { return r.method; }},
    {"URL", [](const Request& r) { return r.Path(); }},
    {"PATH_INFO", [](const Request& r) { return r.Path(); }},
    {"QUERY_STRING", [](const Request& r) { return r.Query(); }},
    {"HTTPS", [](const Request& r) { return std::string(r.secure ? "on" : "off"); }},
    {"CONTENT_LENGTH",
     [](const Request& r) {
         // The header's own text takes precedence; without it the size of the stored body is
         // reported, "0" if there is none.
         const std::string* length = r.headers.Find("Content-Length");
         return length ? *length : std::to_string(r.body.size());
     }},
    {"CONTENT_TYPE",
     [](const Request& r) {
         const std::string* type = r.headers.Find("Content-Type");
         // Without the header the variable still exists, as an empty string, so the lookup
         // succeeds.
         return type ? *type : std::string();
     }},
    {"ALL_HTTP", AllHttp},
};

}  // namespace

// The host callbacks. The filter hands back the context it was given; ServerContext leads to
// the slot, and so to the session and the filter's place in the chain.
struct FilterCallbacks {
    // Gives null for a null context or a null ServerContext, so callbacks test the slot before
    // using it.
    static FilterSession::Slot* SlotOf(HTTP_FILTER_CONTEXT* pfc) {
        return pfc ? static_cast<FilterSession::Slot*>(pfc->ServerContext) : nullptr;
    }

    static BOOL GetServerVariable(HTTP_FILTER_CONTEXT* pfc, char* name, void* buffer, DWORD* size) {
        auto* slot = SlotOf(pfc);
        std::string value;
        if (!slot || !name) return FALSE;
        // An unknown name, a missing header and a call made while no request is set all look the
        // same to the filter: FALSE with size 0.
        if (!slot->session->ServerVariable(name, &value)) return Absent(size);
        return CopyOut(value, buffer, size);
    }

    static BOOL AddResponseHeaders(HTTP_FILTER_CONTEXT* pfc, char* headers, DWORD) {
        auto* slot = SlotOf(pfc);
        if (!slot || !headers) return FALSE;
        // Takes a block of lines: "X-A: 1\r\nX-B:2" adds X-A with "1" and X-B with "2". Lines
        // without a colon, or with nothing before it, are skipped and the call still returns TRUE.
        // The fields wait in extraHeaders_ until SendResponse merges them.
        std::string_view text = headers;
        while (!text.empty()) {
            size_t eol = text.find('\n');
            // On the last line eol is npos, and substr then takes the whole rest, so a final
            // newline is optional.
            std::string_view line = text.substr(0, eol);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            size_t colon = line.find(':');
            if (colon != std::string_view::npos && colon > 0) {
                std::string_view value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
                slot->session->extraHeaders_.Add(line.substr(0, colon), value);
            }
            if (eol == std::string_view::npos) break;
            text.remove_prefix(eol + 1);
        }
        return TRUE;
    }

    static BOOL WriteClient(HTTP_FILTER_CONTEXT* pfc, void* buffer, DWORD* bytes, DWORD) {
        auto* slot = SlotOf(pfc);
        // A null buffer is acceptable only when there are zero bytes to write.
        if (!slot || !bytes || (!buffer && *bytes > 0)) return FALSE;
        FilterSession* session = slot->session;
        if (session->depth_ == 0) return FALSE;  // only within a notification of its request
        // Starts behind the calling filter, so a filter that writes from its own raw-data
        // notification is not called again with its own output.
        if (!session->RawFrom(slot->index + 1, static_cast<const char*>(buffer), *bytes)) {
            *bytes = 0;
            return FALSE;
        }
        return TRUE;
    }

    static void* AllocMem(HTTP_FILTER_CONTEXT* pfc, DWORD size, DWORD) {
        auto* slot = SlotOf(pfc);
        // The session keeps the block and gives it back after the end-of-request notification, or
        // when the session is destroyed. The filter must not free it or use it beyond that.
        return slot ? slot->session->Allocate(size) : nullptr;
    }

    static BOOL ServerSupportFunction(HTTP_FILTER_CONTEXT* pfc, SF_REQ_TYPE request, void*,
                                      ULONG_PTR ul1, ULONG_PTR) {
        auto* slot = SlotOf(pfc);
        if (!slot || request != SF_REQ_DISABLE_NOTIFICATIONS) return FALSE;
        // Bits add up until BeginRequest clears them and affect this filter alone. They count at
        // once, because Enabled checks the mask before each call.
        slot->disabled |= static_cast<DWORD>(ul1);
        return TRUE;
    }

    // Request headers (PREPROC_HEADERS); "url", "method" and "version" are the request line.
    static BOOL GetRequestHeader(HTTP_FILTER_CONTEXT* pfc, char* name, void* buffer, DWORD* size) {
        auto* slot = SlotOf(pfc);
        // request_ is set only between BeginRequest and EndOfRequest, so a GetHeader pointer that
        // a filter kept fails outside a request.
        if (!slot || !name || !slot->session->request_) return FALSE;
        const Request& request = *slot->session->request_;
        std::string_view field = FieldName(name);
        if (EqualNoCase(field, "url")) return CopyOut(request.target, buffer, size);
        if (EqualNoCase(field, "method")) return CopyOut(request.method, buffer, size);
        if (EqualNoCase(field, "version")) return CopyOut(request.Protocol(), buffer, size);
        return CopyField(request.headers, field, buffer, size);
    }

    static BOOL SetRequestHeader(HTTP_FILTER_CONTEXT* pfc, char* name, char* value) {
        return ChangeRequest(pfc, name, value, false);
    }

    static BOOL AddRequestHeader(HTTP_FILTER_CONTEXT* pfc, char* name, char* value) {
        return ChangeRequest(pfc, name, value, true);
    }

    // Serves both Set and Add. Setting an empty value removes the field, while adding one adds an
    // empty field. For "url" and "method" the two act alike and replace the value.
    static BOOL ChangeRequest(HTTP_FILTER_CONTEXT* pfc, char* name, char* value, bool add) {
        auto* slot = SlotOf(pfc);
        if (!slot || !name || !value || !slot->session->request_) return FALSE;
        Request& request = *slot->session->request_;
        std::string_view field = FieldName(name);
        if (field.empty()) return FALSE;
        if (IsRequestLineItem(field)) {
            // The version is read-only, and an empty target or method is refused, so a filter
            // cannot blank out part of the request line.
            if (EqualNoCase(field, "version") || value[0] == '\0') return FALSE;
            (EqualNoCase(field, "url") ? request.target : request.method) = value;
            return TRUE;
        }
        if (add)
            request.headers.Add(field, value);
        else if (value[0] == '\0')
            request.headers.Remove(field);
        else
            request.headers.Set(field, value);
        return TRUE;
    }

    // Response headers (SEND_RESPONSE).
    static BOOL GetResponseHeader(HTTP_FILTER_CONTEXT* pfc, char* name, void* buffer, DWORD* size) {
        auto* slot = SlotOf(pfc);
        // response_ is set only while SendResponse notifies, so the response header callbacks fail
        // at any other time.
        if (!slot || !name || !slot->session->response_) return FALSE;
        return CopyField(slot->session->response_->headers, FieldName(name), buffer, size);
    }

    static BOOL SetResponseHeader(HTTP_FILTER_CONTEXT* pfc, char* name, char* value) {
        return ChangeResponse(pfc, name, value, false);
    }

    static BOOL AddResponseHeader(HTTP_FILTER_CONTEXT* pfc, char* name, char* value) {
        return ChangeResponse(pfc, name, value, true);
    }

    // Follows ChangeRequest's rules for empty values and names, but has no request-line names:
    // "url" is an ordinary field here.
    static BOOL ChangeResponse(HTTP_FILTER_CONTEXT* pfc, char* name, char* value, bool add) {
        auto* slot = SlotOf(pfc);
        if (!slot || !name || !value || !slot->session->response_) return FALSE;
        std::string_view field = FieldName(name);
        if (field.empty()) return FALSE;
        HeaderList& headers = slot->session->response_->headers;
        if (add)
            headers.Add(field, value);
        else if (value[0] == '\0')
            headers.Remove(field);
        else
            headers.Set(field, value);
        return TRUE;
    }
};

// Slot i belongs to entry i of the filter set, and both are looked up by that index until the
// destructor is done. The set must therefore outlive the session and must not gain filters
// meanwhile, since Insert shifts the entries.
FilterSession::FilterSession(const FilterSet& filters, WireSink& sink, RequestMemory* memory)
    : filters_(filters), sink_(sink), memory_(memory ? *memory : ThePool()) {
    for (size_t i = 0; i < filters_.Filters().size(); ++i) {
        auto slot = std::make_unique<Slot>();
        // Members not set below start at zero. BeginRequest rewrites only fIsSecurePort, so what a
        // filter stores in its context lasts across requests.
        std::memset(&slot->context, 0, sizeof slot->context);
        slot->context.cbSize = sizeof(HTTP_FILTER_CONTEXT);
        slot->context.Revision = HTTP_FILTER_REVISION;
        slot->context.ServerContext = slot.get();
        slot->context.GetServerVariable = &FilterCallbacks::GetServerVariable;
        slot->context.AddResponseHeaders = &FilterCallbacks::AddResponseHeaders;
        slot->context.WriteClient = &FilterCallbacks::WriteClient;
        slot->context.AllocMem = &FilterCallbacks::AllocMem;
        slot->context.ServerSupportFunction = &FilterCallbacks::ServerSupportFunction;
        slot->session = this;
        slot->index = i;
        slots_.push_back(std::move(slot));
    }
}

// Keeps the pointer, not a copy, so the request must stay alive until EndOfRequest. broken_ is
// left as it is: after a failed write, later requests cannot write either.
void FilterSession::BeginRequest(Request* request) {
    request_ = request;
    response_ = nullptr;
    outcome_ = FilterOutcome();
    extraHeaders_ = HeaderList();
    for (auto& slot : slots_) {
        slot->disabled = 0;
        slot->context.fIsSecurePort = request->secure ? TRUE : FALSE;
    }
}

// Filters edit the request in place through these callbacks; what they decided about it is left in
// outcome_. The structure lives on the stack and is valid only during the notification.
void FilterSession::PreprocHeaders() {
    HTTP_FILTER_PREPROC_HEADERS data;
    std::memset(&data, 0, sizeof data);
    data.GetHeader = &FilterCallbacks::GetRequestHeader;
    data.SetHeader = &FilterCallbacks::SetRequestHeader;
    data.AddHeader = &FilterCallbacks::AddRequestHeader;
    Notify(SF_NOTIFY_PREPROC_HEADERS, &data);
}

void FilterSession::SendResponse(Response* response) {
    // Merged before the notification, so that filters can inspect, change or remove these headers
    // like the rest.
    for (const auto& [name, value] : extraHeaders_.Fields()) response->headers.Add(name, value);
    extraHeaders_ = HeaderList();
    HTTP_FILTER_SEND_RESPONSE data;
    std::memset(&data, 0, sizeof data);
    data.GetHeader = &FilterCallbacks::GetResponseHeader;
    data.SetHeader = &FilterCallbacks::SetResponseHeader;
    data.AddHeader = &FilterCallbacks::AddResponseHeader;
    // A copy for the filters to read: a change to it does not reach response->status.
    data.HttpStatus = static_cast<DWORD>(response->status);
    response_ = response;
    Notify(SF_NOTIFY_SEND_RESPONSE, &data);
    response_ = nullptr;
}

bool FilterSession::SendRaw(const char* data, size_t size) {
    // Counts as being inside a notification, which lets a filter call WriteClient while it handles
    // the block.
    ++depth_;
    bool ok = RawFrom(0, data, size);
    --depth_;
    return ok;
}

void FilterSession::EndOfRequest() {
    // Filters may still use their AllocMem blocks and read request variables here, so the memory
    // and request_ are given up only afterwards.
    Notify(SF_NOTIFY_END_OF_REQUEST, nullptr);
    ReleaseRequestMemory();
    request_ = nullptr;
}

// A filter is called only for types it asked for in its flags, and for request types only while it
// has not disabled them.
bool FilterSession::Enabled(size_t index, DWORD type) const {
    DWORD flags = filters_.Filters()[index].flags;
    if (!(flags & type)) return false;
    return !(type & kRequestNotifications) || !(slots_[index]->disabled & type);
}

// Outcome flags are only set here, never cleared, so one filter's wish to close survives later
// notifications. "Finished" means the request was answered only at the header stage; later on, the
// plain form just closes, and the keep-connection form changes nothing.
void FilterSession::Apply(DWORD status, DWORD type) {
    switch (status) {
        case SF_STATUS_REQ_FINISHED:
            outcome_.close = true;
            if (type == SF_NOTIFY_PREPROC_HEADERS) outcome_.answered = true;
            break;
        case SF_STATUS_REQ_FINISHED_KEEP_CONN:
            if (type == SF_NOTIFY_PREPROC_HEADERS) outcome_.answered = true;
            break;
        case SF_STATUS_REQ_ERROR:
            outcome_.error = true;
            outcome_.close = true;
            break;
        default:
            break;
    }
}

void FilterSession::Notify(DWORD type, void* data) {
    ++depth_;
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (!Enabled(i, type)) continue;
        DWORD status = filters_.Filters()[i].proc(&slots_[i]->context, type, data);
        // Applied before the loop is left, so that the status that ends the chain is counted too.
        Apply(status, type);
        if (status != SF_STATUS_REQ_NEXT_NOTIFICATION) break;  // no later filter sees it
    }
    --depth_;
}

// The answer can change within a request, as filters switch the notification off.
bool FilterSession::RawDataWanted() const {
    return RawDataWantedFrom(0);
}

bool FilterSession::RawDataWantedFrom(size_t first) const {
    for (size_t i = first; i < slots_.size(); ++i)
        if (Enabled(i, SF_NOTIFY_SEND_RAW_DATA)) return true;
    return false;
}

bool FilterSession::RawFrom(size_t first, const char* data, size_t size) {
    if (broken_) return false;
    // With no interested filter left, the caller's bytes go to the sink without a copy. An empty
    // block writes nothing and just reports whether the connection still works.
    if (!RawDataWantedFrom(first)) {
        if (size > 0 && !sink_.Wire(data, size)) broken_ = true;
        return !broken_;
    }
    std::deque<RawCopy>& copies = RawCopies();
    // Nesting deepens one level at a time, so adding one buffer is enough: with one buffer and
    // rawLevel_ at 1, the second is created.
    if (copies.size() <= rawLevel_) copies.emplace_back();
    RawCopy& copy = copies[rawLevel_];
    // Raised before filters run, so a nested WriteClient takes the next buffer and leaves the one
    // that raw points to intact.
    ++rawLevel_;
    HTTP_FILTER_RAW_DATA raw;
    std::memset(&raw, 0, sizeof raw);
    raw.pvInData = copy.Hold(data, size);
    raw.cbInData = static_cast<DWORD>(size);
    // Equal to the data size, as the copy has no spare room. A filter that needs more can point
    // pvInData at memory of its own; whatever raw holds after the loop is sent.
    raw.cbInBuffer = static_cast<DWORD>(size);
    bool send = true;
    for (size_t i = first; i < slots_.size(); ++i) {
        if (!Enabled(i, SF_NOTIFY_SEND_RAW_DATA)) continue;
        DWORD status =
            filters_.Filters()[i].proc(&slots_[i]->context, SF_NOTIFY_SEND_RAW_DATA, &raw);
        Apply(status, SF_NOTIFY_SEND_RAW_DATA);
        // An error drops this block and, through broken_, all later ones. Other statuses that end
        // the loop still let the block go out.
        if (status == SF_STATUS_REQ_ERROR) {
            send = false;
            broken_ = true;
        }
        if (status != SF_STATUS_REQ_NEXT_NOTIFICATION) break;
    }
    // broken_ is tested again because a nested WriteClient may have failed during the loop. A
    // filter can swallow the block by setting cbInData to 0.
    if (send && raw.cbInData > 0 && raw.pvInData && !broken_) {
        if (!sink_.Wire(static_cast<const char*>(raw.pvInData), raw.cbInData)) broken_ = true;
    }
    --rawLevel_;
    // Only after the write, since raw may still point into the copy.
    copy.Done();
    return !broken_;
}

void* FilterSession::Allocate(size_t size) {
    PooledBlock block = memory_.Take(size);
    // Only blocks actually obtained are recorded; on failure the filter gets null.
    if (block.data) requestMemory_.push_back(block);
    return block.data;
}

void FilterSession::ReleaseRequestMemory() {
    for (const PooledBlock& block : requestMemory_) memory_.GiveBack(block);
    // Emptied so that a second call, from the destructor after EndOfRequest, gives nothing back
    // twice.
    requestMemory_.clear();
}

HTTP_FILTER_CONTEXT* FilterSession::Context(size_t index) {
    return &slots_[index]->context;
}

DWORD FilterSession::DisabledNotifications(size_t index) const {
    return slots_[index]->disabled;
}

FilterSession::~FilterSession() {
    broken_ = true;  // the client is gone: nothing more can be written
    // Request variables and headers are out of reach from here on, as the callbacks find no
    // request.
    request_ = nullptr;
    Notify(SF_NOTIFY_END_OF_NET_SESSION, nullptr);
    // Covers blocks taken during the last notification, and those of a request that never reached
    // EndOfRequest.
    ReleaseRequestMemory();
}

// Looks in the table first, with exact, case-sensitive names, then treats HTTP_ names as request
// headers.
bool FilterSession::ServerVariable(const std::string& name, std::string* value) const {
    if (!request_) return false;
    for (const ServerVariableEntry& entry : kServerVariables) {
        if (name == entry.name) {
            *value = entry.read(*request_);
            return true;
        }
    }
    // A bare "HTTP_" names no field and counts as unknown.
    if (name.rfind("HTTP_", 0) == 0 && name.size() > 5) {
        // HTTP_ACCEPT_ENCODING is the field Accept-Encoding.
        std::string field = name.substr(5);
        for (char& c : field)
            if (c == '_') c = '-';
        value->clear();
        return JoinedField(request_->headers, field, value);
    }
    return false;
}

}  // namespace w3svc
