// Fuzzes the filter's translation of a response header block (the header block the host offers
// in its first raw block). The result must be one well-formed block: CR LF line ends only, no
// control byte, no line starting blank, no "Content-Length:", exactly one blank line at its end;
// every line must come from one line of the input (a control byte inside it read as a space: only
// a line end ends a line); and without the banner, translating it again changes nothing.
#include <cstring>
#include <string>

#include "basalt.h"
#include "deliver/headerblock.h"
#include "fuzz_support.h"

namespace {

bool StartsWithNoCase(std::string_view line, std::string_view name) {
    return line.size() >= name.size() && StrEqualNoCaseN(line.data(), name.data(), name.size());
}

std::string Translate(HTTP_FILTER_CONTEXT* pfc, std::string_view text, int banner,
                      uint32_t* consumed) {
    DataBuffer out{};
    fuzz::Require(TranslateHeader(pfc, reinterpret_cast<const uint8_t*>(text.data()),
                                  static_cast<uint32_t>(text.size()), banner, &out, consumed) == 1,
                  "translation failed with memory to spare");
    fuzz::Require(*consumed <= text.size(), "consumed more than offered");
    fuzz::Require(out.length < out.size && out.data[out.length] == 0, "block not terminated");
    return std::string(reinterpret_cast<const char*>(out.data), out.length);
}

// The input as the translation reads its lines: a control byte other than a tab that is not part
// of a line end (CR LF, LF CR, LF) stands for a space.
std::string Spaced(std::string_view text) {
    std::string spaced(text);
    for (size_t i = 0; i < spaced.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool lineEnd =
            c == '\n' || (c == '\r' && ((i + 1 < text.size() && text[i + 1] == '\n') ||
                                        (i > 0 && text[i - 1] == '\n')));
        if (!lineEnd && ((c < 0x20 && c != '\t') || c == 0x7F)) spaced[i] = ' ';
    }
    return spaced;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Reader in(data, size);
    const int banner = in.Byte() & 1;
    const std::string_view text = in.Rest();
    fuzz::RequestMemory memory;
    uint32_t consumed = 0;
    const std::string block = Translate(memory.pfc(), text, banner, &consumed);

    fuzz::Require(block.size() >= 4 && block.find("\r\n\r\n") == block.size() - 4,
                  "the block does not end at its only blank line");
    for (size_t i = 0; i < block.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(block[i]);
        if (c == '\r') fuzz::Require(i + 1 < block.size() && block[i + 1] == '\n', "bare CR");
        if (c == '\n') fuzz::Require(i > 0 && block[i - 1] == '\r', "bare LF");
        fuzz::Require(c >= 0x20 || c == '\t' || c == '\r' || c == '\n', "control byte kept");
    }
    const std::string spaced = Spaced(text);
    // Each line before the closing blank line (none when nothing was translated).
    const size_t linesEnd = block == "\r\n\r\n" ? 0 : block.size() - 2;
    for (size_t at = 0; at < linesEnd;) {
        const size_t end = block.find("\r\n", at);
        const std::string_view line = std::string_view(block).substr(at, end - at);
        fuzz::Require(!line.empty() && static_cast<unsigned char>(line[0]) > 0x20,
                      "a line starts blank");
        fuzz::Require(!StartsWithNoCase(line, "Content-Length:"), "Content-Length kept");
        if (!banner || !StartsWithNoCase(line, "Server:"))
            fuzz::Require(spaced.find(line) != std::string::npos, "a line not in the input");
        at = end + 2;
    }
    if (!banner) {
        uint32_t again = 0;
        fuzz::Require(Translate(memory.pfc(), block, 0, &again) == block && again == block.size(),
                      "translating the block again changed it");
    }
    return 0;
}
