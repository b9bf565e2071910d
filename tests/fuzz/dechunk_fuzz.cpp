// Fuzzes the dechunking of a held chunked body. Any bytes as a body must be read within their
// bounds (with the debug lines about them written). Else the input chooses a payload, how it is cut
// into chunks and how they are written (size digits, extensions, trailers, bare LF after the data),
// and how the encoded body is cut into the blocks the host offers. The dechunker alone must give
// back the payload exactly; so must the whole filter for a client asking for gzip, deflate or
// nothing, once the client has undone the response's coding.
#include <cstdio>
#include <string>
#include <vector>

#include "deliver/dechunk.h"
#include "fuzz_support.h"
#include "testhost.h"

namespace {

std::string Hex(size_t value, bool upper, size_t zeros) {
    char digits[24];
    snprintf(digits, sizeof digits, upper ? "%zX" : "%zx", value);
    return std::string(zeros, '0') + digits;
}

// Encodes payload in chunks of the given sizes (repeating) with the style bits of `style`.
std::string Encode(std::string_view payload, const std::vector<size_t>& sizes, uint8_t style) {
    const bool upper = style & 1;
    const size_t zeros = (style >> 1) & 3;
    const bool extensions = style & 8;
    const bool bareLf = style & 16;
    const bool trailer = style & 32;
    const std::string extension = extensions ? " ;name=\"a;b\" ;x" : "";
    std::string coded;
    for (std::string_view piece : fuzz::Split(payload, sizes)) {
        coded += Hex(piece.size(), upper, zeros) + extension + "\r\n";
        coded += piece;
        coded += bareLf ? "\n" : "\r\n";
    }
    coded += Hex(0, upper, zeros) + extension + "\r\n";
    if (trailer) coded += "X-Checksum: 1\r\n";
    coded += "\r\n";
    return coded;
}

}  // namespace

// Debug output to a sink nobody reads: the arguments of every debug line are then evaluated.
void Debug(bool on) {
    DebugSetOutput("/dev/null", on ? DEBUG_LOGFILE | DEBUG_APPEND : 0);
}

// Any bytes as a held chunked body: the result stays within the body, whatever it holds.
void DechunkAnything(std::string_view bytes) {
    std::vector<uint8_t> held(bytes.begin(), bytes.end());
    DataBuffer body{held.data(), static_cast<uint32_t>(held.size()),
                    static_cast<uint32_t>(held.size())};
    fuzz::RequestMemory memory;
    Debug(true);
    const int complete = DechunkBody(memory.pfc(), &body);
    Debug(false);
    fuzz::Require(complete == 0 || complete == 1, "not a result");
    fuzz::Require(body.data == held.data() && body.length <= held.size(), "the body grew");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Reader in(data, size);
    // Mode bit 0: the input is the held body itself; bit 1: debug output on.
    const uint8_t mode = in.Byte();
    if (mode & 1) {
        DechunkAnything(in.Rest());
        return 0;
    }
    Debug(mode & 2);
    const uint8_t style = in.Byte();
    const std::vector<size_t> chunks = fuzz::Sizes(in, in.Byte() % 8);
    const std::vector<size_t> blocks = fuzz::Sizes(in, in.Byte() % 8);
    const std::string_view payload = in.Rest();
    const std::string coded = Encode(payload, chunks, style);

    // The dechunker alone, on a buffer of exactly the body's size.
    std::vector<uint8_t> held(coded.begin(), coded.end());
    DataBuffer body{held.data(), static_cast<uint32_t>(held.size()),
                    static_cast<uint32_t>(held.size())};
    fuzz::RequestMemory memory;
    fuzz::Require(DechunkBody(memory.pfc(), &body) == 1, "a whole chunked body was refused");
    fuzz::Require(std::string_view(reinterpret_cast<char*>(body.data), body.length) == payload,
                  "the dechunked body differs from the payload");

    // The whole filter, the body offered in the chosen blocks (with CR LF after each chunk's
    // data: the client's reader wants it when the filter passes the body on as it is).
    static const char* const kAccept[] = {"gzip", "deflate", "identity"};
    testhost::HostRequest request;
    request.headers = {{"Accept-Encoding", kAccept[(style >> 6) % 3]}};
    testhost::HostResponse response;
    response.headers = {{"Content-Type", "text/html"}};
    response.body = Encode(payload, chunks, style & ~16);
    response.framing = testhost::Framing::Chunked;
    response.rawBody = true;
    response.blockSizes = blocks;
    testhost::TestHost host;
    const testhost::Exchange exchange = host.Run(request, response);
    fuzz::Require(exchange.status == 200 && exchange.complete, "the response is not whole");
    const std::string coding = exchange.Get("Content-Encoding");
    std::string decoded = exchange.body;
    bool whole = true;
    if (coding == "gzip")
        decoded = testhost::Inflate(exchange.body, 16 + 15, &whole);
    else if (coding == "deflate")
        decoded = testhost::Inflate(exchange.body, -15, &whole);
    else
        fuzz::Require(coding.empty(), "an unknown coding");
    fuzz::Require(whole, "the coded body is damaged");
    fuzz::Require(decoded == payload, "the client's body differs from the payload");
    return 0;
}
