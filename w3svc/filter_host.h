// The filters a server runs: loaded from their libraries, asked for their version and
// notifications, kept in notification order (high, medium, then low priority; load order within
// one priority) and terminated once each at stop.
#pragma once

#include <string>
#include <vector>

#include "isapi/httpfilter.h"

namespace w3svc {

struct FilterSource {
    std::string name;  // the metabase name, e.g. "Tarvex"
    std::string path;  // the library file
};

struct FilterEntry {
    std::string name;
    std::string path;
    std::string description;
    DWORD flags = 0;  // the SF_NOTIFY_* flags of GetFilterVersion
    void* library = nullptr;
    BOOL (*getVersion)(HTTP_FILTER_VERSION*) = nullptr;
    DWORD (*proc)(HTTP_FILTER_CONTEXT*, DWORD, void*) = nullptr;
    BOOL (*terminate)(DWORD) = nullptr;
};

class FilterSet {
public:
    FilterSet() = default;
    ~FilterSet();  // terminates the filters if Terminate was not called; they stay loaded
    FilterSet(const FilterSet&) = delete;
    FilterSet& operator=(const FilterSet&) = delete;

    // Loads each library in order. A filter that cannot be loaded, lacks an entry point or
    // refuses in GetFilterVersion is reported in the server log and skipped.
    void Load(const std::vector<FilterSource>& sources);

    // Adds a filter whose entry points are already at hand (linked into the program).
    // Returns false when GetFilterVersion refuses.
    bool Add(const std::string& name, BOOL (*getVersion)(HTTP_FILTER_VERSION*),
             DWORD (*proc)(HTTP_FILTER_CONTEXT*, DWORD, void*), BOOL (*terminate)(DWORD));

    // Adds a filter its caller has already started (GetFilterVersion answered `flags`); it is
    // never terminated here. The filter tests drive the filter linked into them this way.
    void AddStarted(const std::string& name, DWORD (*proc)(HTTP_FILTER_CONTEXT*, DWORD, void*),
                    DWORD flags);

    // In notification order.
    const std::vector<FilterEntry>& Filters() const { return filters_; }

    // TerminateFilter once for each filter; later calls do nothing.
    void Terminate();

private:
    bool Register(FilterEntry entry);
    void Insert(FilterEntry entry);

    std::vector<FilterEntry> filters_;
    bool terminated_ = false;
};

}  // namespace w3svc
