// Fuzzes the filling of statistics markers. The body keeps its length, and only the bytes of
// markers change: from a "<!-- DYNAMICSTATS:" (any case) to the end of the first " -->" after
// it; no NUL is written.
#include <cstring>
#include <string>
#include <vector>

#include "basalt.h"
#include "count/stats.h"
#include "fuzz_support.h"
#include "preproc.h"

namespace {

// The content types a response may name: none, a usual one, and the longest the host reads.
const std::string kTypes[] = {"", "text/html; charset=utf-8", std::string(REQUEST_TEXT_FILL, 't')};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Reader in(data, size);
    const std::string& type = kTypes[in.Byte() % 3];
    const std::string original(in.Rest());

    static RequestContext context;
    InitRequestContext(&context);
    memcpy(context.contentType, type.c_str(), type.size() + 1);
    // Exactly the body's bytes, so that a read or write past them is seen.
    std::vector<uint8_t> bytes(original.begin(), original.end());
    DataBuffer body{bytes.data(), static_cast<uint32_t>(bytes.size()),
                    static_cast<uint32_t>(bytes.size())};
    fuzz::RequestMemory memory;
    fuzz::Require(FillStatisticsMarkers(&context, memory.pfc(), &body) == 1, "fill failed");
    fuzz::Require(body.length == original.size() && body.data == bytes.data(), "length changed");

    std::vector<bool> inMarker(original.size(), false);
    static const char kOpen[] = "<!-- DYNAMICSTATS:";
    const size_t openLength = sizeof(kOpen) - 1;
    for (size_t at = 0; at + openLength <= original.size(); at++) {
        if (!StrEqualNoCaseN(original.data() + at, kOpen, openLength)) continue;
        const size_t close = original.find(" -->", at);
        if (close == std::string::npos) break;
        for (size_t i = at; i < close + 4; i++) inMarker[i] = true;
    }
    for (size_t i = 0; i < original.size(); i++) {
        if (bytes[i] == static_cast<uint8_t>(original[i])) continue;
        fuzz::Require(inMarker[i], "a byte outside every marker changed");
        fuzz::Require(bytes[i] != 0, "a NUL was written");
    }
    return 0;
}
