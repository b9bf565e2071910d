// A minimal in-process host for driving the codings directly: it gives out
// request memory through AllocMem (optionally refusing the n-th request) and
// frees it all when it goes, as a server does at the end of a request.
#pragma once

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/request.h"
#include "isapi/httpfilter.h"

namespace codec_test {

// Output memory for a codec stream or CodeWholeBody, freed with the object; can refuse every
// allocation.
class Blocks {
public:
    CodecMemory Memory() { return CodecMemory{Alloc, this}; }
    void RefuseAll() { refuse_ = true; }

private:
    static uint8_t* Alloc(void* owner, uint64_t size) {
        auto* blocks = static_cast<Blocks*>(owner);
        if (blocks->refuse_) return nullptr;
        blocks->blocks_.push_back(std::make_unique<uint8_t[]>(size == 0 ? 1 : size));
        return blocks->blocks_.back().get();
    }
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
    bool refuse_ = false;
};

class MemoryHost {
public:
    MemoryHost() {
        pfc_.cbSize = sizeof(pfc_);
        pfc_.Revision = HTTP_FILTER_REVISION;
        pfc_.ServerContext = this;
        pfc_.AllocMem = Alloc;
    }
    MemoryHost(const MemoryHost&) = delete;
    MemoryHost& operator=(const MemoryHost&) = delete;

    HTTP_FILTER_CONTEXT* pfc() { return &pfc_; }
    // The allocation with this number (0 = the next one) returns null.
    void RefuseAllocation(int number) { refuse_ = allocations_ + number; }
    // Every allocation from this number on returns null.
    void RefuseAllocationsFrom(int number) { refuseFrom_ = allocations_ + number; }
    int allocations() const { return allocations_; }

private:
    static void* Alloc(HTTP_FILTER_CONTEXT* pfc, DWORD size, DWORD) {
        auto* host = static_cast<MemoryHost*>(pfc->ServerContext);
        const int number = host->allocations_++;
        if (number == host->refuse_ || number >= host->refuseFrom_) return nullptr;
        // Exactly size bytes, so the sanitizer sees any write past the end.
        host->blocks_.push_back(std::make_unique<uint8_t[]>(size == 0 ? 1 : size));
        return host->blocks_.back().get();
    }

    HTTP_FILTER_CONTEXT pfc_{};
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
    int allocations_ = 0;
    int refuse_ = -1;
    int refuseFrom_ = INT32_MAX;
};

inline std::string Bytes(const DataBuffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.data), buffer.length);
}

// Inflates a raw deflate stream (windowBits < 0) or a gzip member (16 + bits).
// Fails the test when the data is damaged or does not end its stream.
inline std::string Inflate(const std::string& coded, int windowBits) {
    z_stream stream{};
    EXPECT_EQ(inflateInit2(&stream, windowBits), Z_OK);
    std::string out;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(coded.data()));
    stream.avail_in = static_cast<uInt>(coded.size());
    int result = Z_OK;
    char chunk[16384];
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof(chunk);
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(chunk, sizeof(chunk) - stream.avail_out);
        if (result == Z_BUF_ERROR && stream.avail_in == 0) break;
    }
    EXPECT_EQ(result, Z_STREAM_END) << "coded data damaged or incomplete";
    EXPECT_EQ(stream.avail_in, 0u) << "bytes after the end of the stream";
    inflateEnd(&stream);
    return out;
}

inline std::string InflateRaw(const std::string& coded) {
    return Inflate(coded, -15);
}

// Everything a raw deflate stream decodes to so far (for a stream that was
// sync-flushed but not finished).
inline std::string InflatePrefix(const std::string& coded) {
    z_stream stream{};
    EXPECT_EQ(inflateInit2(&stream, -15), Z_OK);
    std::string out(coded.size() * 8 + 1024, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(coded.data()));
    stream.avail_in = static_cast<uInt>(coded.size());
    int result = Z_OK;
    size_t used = 0;
    do {
        if (used == out.size()) out.resize(out.size() * 2);
        stream.next_out = reinterpret_cast<Bytef*>(&out[used]);
        stream.avail_out = static_cast<uInt>(out.size() - used);
        result = inflate(&stream, Z_SYNC_FLUSH);
        used = out.size() - stream.avail_out;
    } while (result == Z_OK && (stream.avail_in > 0 || stream.avail_out == 0));
    EXPECT_TRUE(result == Z_OK || result == Z_BUF_ERROR) << result;
    EXPECT_EQ(stream.avail_in, 0u);
    inflateEnd(&stream);
    out.resize(used);
    return out;
}

// Decodes brotli data with libbrotlidec. complete: the data must end the stream; otherwise it
// must stop at a flush, and what it decodes to so far is returned.
inline std::string DecodeBrotli(const std::string& coded, bool complete) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    size_t availableIn = coded.size();
    const auto* nextIn = reinterpret_cast<const uint8_t*>(coded.data());
    std::string out;
    uint8_t chunk[65536];
    BrotliDecoderResult result;
    size_t availableOut = 0;
    do {
        availableOut = sizeof(chunk);
        uint8_t* nextOut = chunk;
        result = BrotliDecoderDecompressStream(state, &availableIn, &nextIn, &availableOut,
                                               &nextOut, nullptr);
        out.append(reinterpret_cast<const char*>(chunk), sizeof(chunk) - availableOut);
        // Waiting for input, the decoder still pushes what it has only as far as the room given.
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT ||
             (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && availableOut == 0));
    EXPECT_EQ(result,
              complete ? BROTLI_DECODER_RESULT_SUCCESS : BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
        << BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state));
    EXPECT_EQ(availableIn, 0u) << "bytes after the end of the stream";
    BrotliDecoderDestroyInstance(state);
    return out;
}

// Decodes a zstd frame with libzstd (its checksum checked). complete: the data must end the
// frame; otherwise what it decodes to so far is returned.
inline std::string DecodeZstd(const std::string& coded, bool complete) {
    ZSTD_DCtx* context = ZSTD_createDCtx();
    ZSTD_inBuffer in = {coded.data(), coded.size(), 0};
    std::string out;
    char chunk[65536];
    size_t left = 1;
    for (;;) {
        ZSTD_outBuffer decoded = {chunk, sizeof(chunk), 0};
        left = ZSTD_decompressStream(context, &decoded, &in);
        if (ZSTD_isError(left)) {
            ADD_FAILURE() << ZSTD_getErrorName(left);
            break;
        }
        out.append(chunk, decoded.pos);
        // Done when the frame ended, or when the input is taken and a call made no progress.
        if (left == 0 && in.pos == in.size) break;
        if (in.pos == in.size && decoded.pos == 0) break;
    }
    EXPECT_EQ(left == 0, complete) << "frame not ended, or ended early";
    ZSTD_freeDCtx(context);
    return out;
}

// Decodes gzip data with the gzip program, a reader independent of the zlib
// calls above; it checks the header, the CRC-32 and the length field.
inline std::string GunzipWithTool(const std::string& coded) {
    char path[] = "/tmp/tarvex-gzip-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, coded.data(), coded.size()), static_cast<ssize_t>(coded.size()));
    close(fd);
    const std::string command = std::string("gzip -dc ") + path;
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string out;
    char chunk[65536];
    size_t got = 0;
    while (pipe != nullptr && (got = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
        out.append(chunk, got);
    const int status = pipe != nullptr ? pclose(pipe) : -1;
    unlink(path);
    EXPECT_EQ(status, 0) << "gzip -dc refused the data";
    return out;
}

// Reproducible test content: markup that compresses well.
inline std::string HtmlPage(size_t size) {
    std::string page = "<html><head><title>Tarvex</title></head><body>\n";
    for (int row = 0; page.size() < size; row++) {
        page += "<tr><td class=\"name\">Item " + std::to_string(row) + "</td><td class=\"price\">" +
                std::to_string(row * 37 % 1000) + ".00</td></tr>\n";
    }
    page.resize(size);
    return page;
}

// Reproducible bytes that do not compress.
inline std::string RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

}  // namespace codec_test
