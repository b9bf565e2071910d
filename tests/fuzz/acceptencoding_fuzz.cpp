// Fuzzes the reading of Accept-Encoding. Whatever the value, the choice is one of the codings,
// and it behaves as a choice from a set: the order of the members does not matter, a member
// refusing a coding (q=0) anywhere keeps it from being chosen, and "identity" changes nothing.
// (Values holding a '"' are checked for the range only: a quoted string may hide a ',').
#include <string>
#include <vector>

#include "code/encoder.h"
#include "decide/negotiate.h"
#include "fuzz_support.h"

namespace {

int Choose(const std::string& value) {
    const int chosen = ChooseCoding(value.c_str(), 0);
    fuzz::Require(chosen >= 0 && chosen <= ENCODER_NONE, "not a coding");
    return chosen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Reader in(data, size);
    std::string_view rest = in.Rest();
    // The host hands the filter a C string: the value ends at its first NUL.
    const std::string value(rest.substr(0, rest.find('\0')));
    const int chosen = Choose(value);
    if (value.find('"') != std::string::npos) return 0;

    std::vector<std::string> members;
    for (size_t at = 0;;) {
        const size_t comma = value.find(',', at);
        members.emplace_back(value.substr(at, comma - at));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    std::string reversed;
    for (auto it = members.rbegin(); it != members.rend(); ++it) reversed += *it + ",";
    fuzz::Require(Choose(reversed) == chosen, "the order of the members decided");
    fuzz::Require(Choose(value + ", identity") == chosen, "identity changed the choice");
    fuzz::Require(Choose(value + ",gzip;q=0") != ENCODER_GZIP, "gzip chosen though refused");
    fuzz::Require(Choose("GZIP ; Q=0.000," + value) != ENCODER_GZIP, "gzip chosen though refused");
    if (chosen != ENCODER_NONE) {
        const std::string refused = value + "," + EncoderTable[chosen].name + ";q=0";
        fuzz::Require(Choose(refused) != chosen, "a coding chosen though refused");
    }
    return 0;
}
