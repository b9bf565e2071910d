// What the fuzz targets share: reading structured choices from the fuzz input, the check that
// turns a broken property into a finding, and request memory for the filter. A target that links
// fuzz_support.cpp gets the filter started (GetFilterVersion) before its first input, on a
// temporary system root that goes at exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "isapi/httpfilter.h"

namespace fuzz {

// A broken property aborts, which libFuzzer and the replay driver report with the input.
inline void Require(bool condition, const char* what) {
    if (condition) return;
    fprintf(stderr, "fuzz property broken: %s\n", what);
    abort();
}

// Takes choices from the front of the input; what is left is the payload.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t Byte() {
        if (size_ == 0) return 0;
        --size_;
        return *data_++;
    }
    std::string_view Take(size_t n) {
        if (n > size_) n = size_;
        std::string_view taken(reinterpret_cast<const char*>(data_), n);
        data_ += n;
        size_ -= n;
        return taken;
    }
    std::string_view Rest() { return Take(size_); }
    size_t left() const { return size_; }

private:
    const uint8_t* data_;
    size_t size_;
};

// Block sizes 1 to 256 from the next count bytes; never empty.
inline std::vector<size_t> Sizes(Reader& in, size_t count) {
    std::vector<size_t> sizes;
    for (size_t i = 0; i < count; i++) sizes.push_back(size_t{in.Byte()} + 1);
    if (sizes.empty()) sizes.push_back(1);
    return sizes;
}

// Splits text into pieces of the given sizes in turn, the sizes repeating.
inline std::vector<std::string_view> Split(std::string_view text,
                                           const std::vector<size_t>& sizes) {
    std::vector<std::string_view> pieces;
    for (size_t at = 0, i = 0; at < text.size(); i++) {
        pieces.push_back(text.substr(at, sizes[i % sizes.size()]));
        at += pieces.back().size();
    }
    return pieces;
}

// A filter context whose AllocMem hands out blocks of exactly the size asked for (so that
// AddressSanitizer sees every overrun), all released when the record goes.
class RequestMemory {
public:
    RequestMemory() {
        pfc_.cbSize = sizeof(pfc_);
        pfc_.Revision = HTTP_FILTER_REVISION;
        pfc_.ServerContext = this;
        pfc_.AllocMem = [](HTTP_FILTER_CONTEXT* pfc, DWORD size, DWORD) -> void* {
            auto* self = static_cast<RequestMemory*>(pfc->ServerContext);
            self->blocks_.push_back(std::make_unique<uint8_t[]>(size == 0 ? 1 : size));
            return self->blocks_.back().get();
        };
    }
    RequestMemory(const RequestMemory&) = delete;
    RequestMemory& operator=(const RequestMemory&) = delete;
    HTTP_FILTER_CONTEXT* pfc() { return &pfc_; }

private:
    HTTP_FILTER_CONTEXT pfc_{};
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
};

}  // namespace fuzz
