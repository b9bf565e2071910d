// Content negotiation: the coding a client accepts best among those the server offers.
#include "decide/negotiate.h"

#include "code/encoder.h"
#include "filter_fixture.h"

namespace {

using namespace filter_test;

// Checks the choice of a coding from tables, with no host or response involved. One test parses a
// server's offer into a single int32_t, hands it to ChooseCoding with a client's Accept-Encoding
// value and compares the result with the coding the row expects. The other unpacks such an int32_t
// through CodingsOffered to see which codings it holds and in what order. That order settles ties
// between equal weights, so rows of the first test depend on what the second one checks. Both call
// RegisterEncoders before they parse an offer.
struct AcceptCase {
    const char* name;
    const char* value;
    const char* offer;  // the Codings keyword; "" for the default
    int32_t expected;
};

// RFC 9110, section 12.5.3: a list of codings with optional weights; weight 0 refuses a coding.
const AcceptCase kAcceptCases[] = {
    {"gzip and deflate as browsers list them", "gzip, deflate", "", ENCODER_GZIP},
    {"deflate first still gives gzip", "deflate, gzip", "", ENCODER_GZIP},
    {"deflate only", "deflate", "", ENCODER_DEFLATE},
    {"a current browser", "gzip, deflate, br, zstd", "", ENCODER_BROTLI},
    {"zstd and gzip", "zstd, gzip", "", ENCODER_ZSTD},
    {"gzip refused", "gzip;q=0", "", ENCODER_NONE},
    {"gzip refused, deflate accepted", "gzip;q=0, deflate", "", ENCODER_DEFLATE},
    {"star takes the server's first", "*", "", ENCODER_BROTLI},
    {"star refused", "*;q=0", "", ENCODER_NONE},
    {"star refused but gzip listed", "*;q=0, gzip", "", ENCODER_GZIP},
    {"star for the others", "br;q=0, zstd;q=0, gzip;q=0, *", "", ENCODER_DEFLATE},
    {"listed weight before star's", "*;q=0.9, gzip", "", ENCODER_GZIP},
    {"capitals", "GZIP, BR", "", ENCODER_BROTLI},
    {"x-gzip", "x-gzip", "", ENCODER_GZIP},
    {"blanks and tabs around the weight", "gzip \t; \tq=0 , deflate", "", ENCODER_DEFLATE},
    {"zero with three decimals", "gzip;q=0.000", "", ENCODER_NONE},
    {"smallest weight above zero", "gzip;q=0.001", "", ENCODER_GZIP},
    {"full weight", "gzip;q=1.000", "", ENCODER_GZIP},
    {"weight above one refuses", "br;q=1.5, gzip", "", ENCODER_GZIP},
    {"malformed weight refuses", "br;q=high, gzip", "", ENCODER_GZIP},
    {"highest weight wins", "br;q=0.5, gzip;q=0.8, zstd;q=0.7", "", ENCODER_GZIP},
    {"the third decimal counts", "gzip;q=0.501, br;q=0.5", "", ENCODER_GZIP},
    {"equal weights: the server's order", "deflate;q=0.5, gzip;q=0.5", "", ENCODER_GZIP},
    {"empty value", "", "", ENCODER_NONE},
    {"identity only", "identity", "", ENCODER_NONE},
    {"identity refused, nothing acceptable", "identity;q=0", "", ENCODER_NONE},
    {"identity preferred changes nothing", "identity, gzip;q=0.1", "", ENCODER_GZIP},
    {"unknown codings", "compress, exi, pack200-gzip", "", ENCODER_NONE},
    {"name inside another token", "nogzip, deflated, gzipx, brotli", "", ENCODER_NONE},
    {"refusal wins over a second listing", "gzip, gzip;q=0", "", ENCODER_NONE},
    {"a second listing's higher weight", "gzip;q=0.2, gzip;q=0.9, br;q=0.5", "", ENCODER_GZIP},
    {"quoted parameter holding a comma", "gzip;x=\"a,gzip;q=0\", br", "", ENCODER_BROTLI},
    {"malformed member skipped", "br garbage, gzip", "", ENCODER_GZIP},
    {"offer in another order", "gzip, br, zstd", "zstd, gzip", ENCODER_ZSTD},
    {"offer without the client's coding", "br", "gzip, deflate", ENCODER_NONE},
    {"offer with unknown names and repeats", "deflate, br", "lzma br br deflate", ENCODER_BROTLI},
    {"offer naming nothing known: the default", "zstd, br", "lzma", ENCODER_BROTLI},
    {"star under a narrow offer", "*", "deflate", ENCODER_DEFLATE},
};

// Weight decides first; the order of the offer only breaks ties. For "gzip;q=0.501, br;q=0.5" gzip
// wins although Brotli stands ahead of it in the default order. For "deflate;q=0.5, gzip;q=0.5"
// the weights are equal, and gzip wins because the default order puts it before deflate.
TEST(AcceptEncoding, ChoosesByWeightThenByTheServersOrder) {
    RegisterEncoders();
    for (const AcceptCase& c : kAcceptCases) {
        const int32_t offer = ParseCodingOffer(c.offer);
        EXPECT_EQ(ChooseCoding(c.value, offer), c.expected)
            << c.name << ": \"" << c.value << "\" under \"" << c.offer << "\"";
    }
}

// A repeated name keeps its first place and empty items vanish, so " zstd ,, gzip zstd " yields
// zstd, then gzip. The names identity and none add nothing to an offer, while x-gzip counts as
// gzip.
TEST(AcceptEncoding, OfferKeepsTheAdministratorsOrder) {
    RegisterEncoders();
    struct {
        const char* text;
        std::vector<int32_t> codings;
    } cases[] = {
        {"", {ENCODER_BROTLI, ENCODER_ZSTD, ENCODER_GZIP, ENCODER_DEFLATE}},
        {kDefaultCodings, {ENCODER_BROTLI, ENCODER_ZSTD, ENCODER_GZIP, ENCODER_DEFLATE}},
        {"Deflate,GZIP", {ENCODER_DEFLATE, ENCODER_GZIP}},
        {" zstd ,, gzip zstd ", {ENCODER_ZSTD, ENCODER_GZIP}},
        {"identity, none, x-gzip", {ENCODER_GZIP}},
    };
    for (const auto& c : cases) {
        int32_t codings[ENCODER_COUNT] = {};
        const int count = CodingsOffered(ParseCodingOffer(c.text), codings, ENCODER_COUNT);
        // Only the first count entries belong to the answer. Comparing whole vectors checks the
        // number of codings as well as their order.
        EXPECT_EQ(std::vector<int32_t>(codings, codings + count), c.codings) << c.text;
    }
}

}  // namespace
