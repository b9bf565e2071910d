/*
 * Builds the ordered filter list and shuts it down. Load and Add both go through Register, which
 * asks the filter's GetFilterVersion and keeps the flags it answers; AddStarted skips that step.
 * All three end in Insert, which settles the order.
 */
#include "filter_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "server_log.h"

namespace w3svc {

namespace {

// A lower rank is notified earlier; if several priority bits are set, the highest wins.
int PriorityRank(DWORD flags) {
    if (flags & SF_NOTIFY_ORDER_HIGH) return 0;
    if (flags & SF_NOTIFY_ORDER_MEDIUM) return 1;
    return 2;  // low, and the default
}

// Gives null for a missing symbol. Load skips a filter without either of the first two entry
// points but accepts one without TerminateFilter.
template <typename T>
T Symbol(void* library, const char* name) {
    return reinterpret_cast<T>(dlsym(library, name));
}

}  // namespace

// A filter that ran stays loaded until the process ends: a thread or a callback it left behind
// must never find its code unmapped.
FilterSet::~FilterSet() {
    Terminate();
}

void FilterSet::Load(const std::vector<FilterSource>& sources) {
    for (const FilterSource& source : sources) {
        // RTLD_NOW makes unresolved functions fail here, not at their first call; RTLD_LOCAL keeps
        // the equally named exports of the filters apart.
        void* library = dlopen(source.path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* why = dlerror();
            ServerLog("filter " + source.name + " not loaded: " + (why ? why : source.path));
            continue;
        }
        FilterEntry entry;
        entry.name = source.name;
        entry.path = source.path;
        entry.library = library;
        entry.getVersion = Symbol<decltype(entry.getVersion)>(library, "GetFilterVersion");
        entry.proc = Symbol<decltype(entry.proc)>(library, "HttpFilterProc");
        entry.terminate = Symbol<decltype(entry.terminate)>(library, "TerminateFilter");
        if (!entry.getVersion || !entry.proc) {
            ServerLog("filter " + source.name + " not loaded: " + source.path +
                      " lacks GetFilterVersion or HttpFilterProc");
            dlclose(library);
            continue;
        }
        // After a refusal no entry in filters_ points into the library, so it can be unloaded.
        if (!Register(entry)) dlclose(library);
    }
}

bool FilterSet::Add(const std::string& name, BOOL (*getVersion)(HTTP_FILTER_VERSION*),
                    DWORD (*proc)(HTTP_FILTER_CONTEXT*, DWORD, void*), BOOL (*terminate)(DWORD)) {
    FilterEntry entry;
    entry.name = name;
    entry.getVersion = getVersion;
    entry.proc = proc;
    entry.terminate = terminate;
    return Register(entry);
}

bool FilterSet::Register(FilterEntry entry) {
    HTTP_FILTER_VERSION version;
    std::memset(&version, 0, sizeof version);
    version.dwServerFilterVersion = HTTP_FILTER_REVISION;
    if (!entry.getVersion(&version)) {
        ServerLog("filter " + entry.name + " not loaded: GetFilterVersion failed");
        return false;
    }
    // The filter filled this fixed array, so the last byte is forced to end the string before it
    // is copied.
    version.lpszFilterDesc[SF_MAX_FILTER_DESC_LEN - 1] = '\0';
    entry.description = version.lpszFilterDesc;
    entry.flags = version.dwFlags;
    ServerLog("filter " + entry.name + " loaded: " + entry.description);
    Insert(std::move(entry));
    return true;
}

void FilterSet::AddStarted(const std::string& name,
                           DWORD (*proc)(HTTP_FILTER_CONTEXT*, DWORD, void*), DWORD flags) {
    FilterEntry entry;
    entry.name = name;
    entry.proc = proc;
    entry.flags = flags;
    Insert(std::move(entry));
}

void FilterSet::Insert(FilterEntry entry) {
    // With ranks 0, 1, 1, 2 in the list, a new rank 1 goes in just before the 2.
    int rank = PriorityRank(entry.flags);
    // Behind every filter of the same or a higher priority: load order within one priority.
    auto at = std::find_if(filters_.begin(), filters_.end(),
                           [&](const FilterEntry& e) { return PriorityRank(e.flags) > rank; });
    filters_.insert(at, std::move(entry));
}

void FilterSet::Terminate() {
    if (terminated_) return;
    // Set before the calls, so a nested call cannot terminate a filter twice.
    terminated_ = true;
    for (FilterEntry& entry : filters_)
        if (entry.terminate) entry.terminate(0);
}

}  // namespace w3svc
