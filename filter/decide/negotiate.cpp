// Content negotiation over the coding table.
#include "decide/negotiate.h"

#include <cstring>

#include "basalt.h"
#include "code/encoder.h"

const char* const kDefaultCodings = "br, zstd, gzip, deflate";

namespace {

constexpr int kBitsPerCoding = 4;
constexpr int kMostCodings = 32 / kBitsPerCoding - 1;  // the top nibble stays free: never negative
static_assert(ENCODER_NONE <= kMostCodings && ENCODER_NONE < (1 << kBitsPerCoding) - 1,
              "every coding fits the packed offer");

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// A token character of RFC 9110, section 5.6.2.
bool IsTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != 0 && strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool TokenIs(const char* token, size_t length, const char* name) {
    return length == strlen(name) && StrEqualNoCaseN(token, name, length);
}

// The coding token names, or ENCODER_NONE.
int32_t CodingNamed(const char* token, size_t length) {
    for (int32_t i = 0; i < ENCODER_NONE; i++) {
        if (EncoderNamed(&EncoderTable[i], token, length)) return i;
    }
    return ENCODER_NONE;
}

// A weight (RFC 9110, section 12.4.2) in thousandths: "0" or "1", optionally "." and up to three
// digits, and at most 1. Anything malformed counts as 0.
int WeightOf(const char* value, size_t length) {
    if (length == 0 || (value[0] != '0' && value[0] != '1')) return 0;
    if (length > 1 && (value[1] != '.' || length > 5)) return 0;
    int weight = value[0] == '1' ? 1000 : 0;
    int scale = 100;
    for (size_t i = 2; i < length; i++, scale /= 10) {
        if (value[i] < '0' || value[i] > '9') return 0;
        weight += (value[i] - '0') * scale;
    }
    return weight > 1000 ? 0 : weight;
}

// One member of the list: its token and weight; *p moves past it and its comma.
struct Member {
    const char* token;
    size_t length;
    int weight;  // thousandths
    bool wellFormed;
};

Member NextMember(const char** at) {
    const char* p = *at;
    while (IsBlank(*p) || *p == ',') p++;
    Member member = {p, 0, 1000, true};
    while (IsTokenChar(*p)) p++;
    member.length = static_cast<size_t>(p - member.token);
    // Parameters: ";" name "=" value, blanks allowed around ";" and "=".
    for (;;) {
        while (IsBlank(*p)) p++;
        if (*p != ';') break;
        p++;
        while (IsBlank(*p)) p++;
        const char* name = p;
        while (IsTokenChar(*p)) p++;
        const size_t nameLength = static_cast<size_t>(p - name);
        while (IsBlank(*p)) p++;
        const char* parameter = p;
        size_t parameterLength = 0;
        if (*p == '=') {
            p++;
            while (IsBlank(*p)) p++;
            parameter = p;
            if (*p == '"') {  // quoted-string: may hold ',' and ';'
                p++;
                while (*p && *p != '"') p += (*p == '\\' && p[1]) ? 2 : 1;
                if (*p == '"') p++;
            } else {
                while (IsTokenChar(*p)) p++;
            }
            parameterLength = static_cast<size_t>(p - parameter);
        }
        if (TokenIs(name, nameLength, "q")) member.weight = WeightOf(parameter, parameterLength);
    }
    // Whatever else stands in this member makes it malformed: it is skipped.
    member.wellFormed = (*p == 0 || *p == ',') && member.length > 0;
    while (*p && *p != ',') p++;
    *at = p;
    return member;
}

}  // namespace

int32_t ParseCodingOffer(const char* text) {
    BASALT_CHECK(text);
    int32_t offer = 0;
    int count = 0;
    bool taken[ENCODER_COUNT] = {};
    for (const char* p = text; *p && count < kMostCodings;) {
        while (IsBlank(*p) || *p == ',') p++;
        const char* token = p;
        while (*p && !IsBlank(*p) && *p != ',') p++;
        const size_t length = static_cast<size_t>(p - token);
        if (length == 0) continue;
        const int32_t coding = CodingNamed(token, length);
        if (coding == ENCODER_NONE || taken[coding]) continue;
        taken[coding] = true;
        offer |= (coding + 1) << (kBitsPerCoding * count++);
    }
    return offer;
}

int CodingsOffered(int32_t offer, int32_t* codings, int max) {
    BASALT_CHECK(codings);
    if (offer == 0) offer = ParseCodingOffer(kDefaultCodings);
    int count = 0;
    for (auto bits = static_cast<uint32_t>(offer); bits != 0 && count < max;
         bits >>= kBitsPerCoding) {
        const int32_t coding = static_cast<int32_t>(bits & ((1u << kBitsPerCoding) - 1)) - 1;
        if (coding >= 0 && coding < ENCODER_NONE) codings[count++] = coding;
    }
    return count;
}

int32_t ChooseCoding(const char* acceptEncoding, int32_t offer) {
    BASALT_CHECK(acceptEncoding);
    // listed[i]: the weight coding i is listed with (-1: not listed); a weight 0 sticks.
    int listed[ENCODER_COUNT];
    for (int& weight : listed) weight = -1;
    int anyOther = 0;  // the weight of "*"; 0 when not listed
    for (const char* p = acceptEncoding; *p;) {
        const Member member = NextMember(&p);
        if (!member.wellFormed) continue;
        if (TokenIs(member.token, member.length, "*")) {
            anyOther = member.weight;
            continue;
        }
        const int32_t coding = CodingNamed(member.token, member.length);
        if (coding == ENCODER_NONE) continue;  // identity, or a coding the server has not
        int& weight = listed[coding];
        if (weight != 0 && member.weight > weight) weight = member.weight;
        if (member.weight == 0) weight = 0;
    }
    int32_t codings[ENCODER_COUNT];
    const int count = CodingsOffered(offer, codings, ENCODER_COUNT);
    int32_t best = ENCODER_NONE;
    int bestWeight = 0;
    for (int i = 0; i < count; i++) {
        const int weight = listed[codings[i]] >= 0 ? listed[codings[i]] : anyOther;
        if (weight > bestWeight) {
            best = codings[i];
            bestWeight = weight;
        }
    }
    return best;
}
