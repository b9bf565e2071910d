// The codec seam: each engine driven on its own, with no request behind it, and the choice
// between a coding's two engines.
#include <memory>
#include <string>
#include <vector>

#include "code/codec.h"
#include "code/wholebody.h"
#include "codec_test_support.h"

namespace {

using namespace codec_test;

CodecStream NewStream(const Codec* codec, Blocks* blocks, int64_t length) {
    CodecStream stream = {};
    stream.codec = codec;
    stream.memory = blocks->Memory();
    stream.parameters = {6, 15, 8, 0};
    stream.length = length;
    return stream;
}

// Codes input in blocks of blockSize (the last with CODEC_FLUSH_LAST when last is set, else
// finished by finish) and returns what came out.
std::string Code(CodecStream* stream, const std::string& input, size_t blockSize, bool last) {
    std::string out;
    EXPECT_EQ(stream->codec->start(stream), 1);
    for (size_t at = 0; at < input.size(); at += blockSize) {
        const std::string block = input.substr(at, blockSize);
        const bool final = last && at + blockSize >= input.size();
        DataBuffer coded = {};
        EXPECT_EQ(stream->codec->code(stream, reinterpret_cast<const uint8_t*>(block.data()),
                                      static_cast<uint32_t>(block.size()),
                                      final ? CODEC_FLUSH_LAST : CODEC_FLUSH_SYNC, &coded),
                  1);
        out += Bytes(coded);
        if (!final) {
            EXPECT_EQ(InflatePrefix(out), input.substr(0, at + block.size()));
        }
    }
    DataBuffer rest = {};
    EXPECT_EQ(stream->codec->finish(stream, &rest), 1);
    out += Bytes(rest);
    if (last) {
        EXPECT_EQ(rest.length, 0u);
    }
    return out;
}

TEST(Codec, EachEngineCodesBytesWithoutARequest) {
    const std::string page = HtmlPage(50000);
    Blocks blocks;
    CodecStream zlib = NewStream(&ZlibCodec, &blocks, 0);
    EXPECT_EQ(InflateRaw(Code(&zlib, page, 7000, false)), page);
    EXPECT_EQ(zlib.zlib.state, nullptr) << "finish frees the stream";
    CodecStream once = NewStream(&ZlibCodec, &blocks, static_cast<int64_t>(page.size()));
    EXPECT_EQ(InflateRaw(Code(&once, page, page.size(), true)), page);
    if (WholeBodyEngineBuilt()) {
        CodecStream whole = NewStream(&WholeBodyCodec, &blocks, static_cast<int64_t>(page.size()));
        EXPECT_EQ(InflateRaw(Code(&whole, page, page.size(), true)), page);
    }
}

TEST(Codec, WholeBodyEngineTakesOnlyOneLastBlockOfTheAnnouncedLength) {
    Blocks blocks;
    const std::string page = HtmlPage(5000);
    const auto* data = reinterpret_cast<const uint8_t*>(page.data());
    CodecStream unknown = NewStream(&WholeBodyCodec, &blocks, 0);
    EXPECT_EQ(WholeBodyCodec.start(&unknown), 0);
    CodecStream stream = NewStream(&WholeBodyCodec, &blocks, 5000);
    if (!WholeBodyEngineBuilt()) {
        EXPECT_EQ(WholeBodyCodec.start(&stream), 0);
        return;
    }
    ASSERT_EQ(WholeBodyCodec.start(&stream), 1);
    DataBuffer out = {};
    EXPECT_EQ(WholeBodyCodec.code(&stream, data, 5000, CODEC_FLUSH_SYNC, &out), 0);
    EXPECT_EQ(WholeBodyCodec.code(&stream, data, 4000, CODEC_FLUSH_LAST, &out), 0);
    EXPECT_EQ(WholeBodyCodec.code(&stream, data, 5000, CODEC_FLUSH_LAST, &out), 1);
    EXPECT_EQ(WholeBodyCodec.code(&stream, data, 5000, CODEC_FLUSH_LAST, &out), 0);
}

TEST(Codec, ChoiceTakesTheWholeBodyEngineOnlyWhereItServes) {
    const CodecParameters honoured = {6, 15, 8, 0};
    const CodecParameters smallWindow = {6, 12, 8, 0};
    const Codec* whole = WholeBodyEngineBuilt() ? &WholeBodyCodec : &ZlibCodec;
    const struct {
        const Codec* wholeBody;
        int32_t isWhole;
        CodecParameters parameters;
        const Codec* expected;
    } cases[] = {
        {&WholeBodyCodec, 1, honoured, whole},
        {&WholeBodyCodec, 0, honoured, &ZlibCodec},
        {&WholeBodyCodec, 1, smallWindow, &ZlibCodec},
        {nullptr, 1, honoured, &ZlibCodec},
    };
    for (const auto& c : cases) {
        const CodecChoice choice = {&ZlibCodec, c.wholeBody, c.isWhole, c.parameters};
        EXPECT_EQ(ChooseCodec(&choice), c.expected);
    }
}

}  // namespace
