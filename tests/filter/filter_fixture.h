// What the request-path tests share: the filter started and stopped around each test, rule
// lists, request and response builders, and decoding of what the client received.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/host.h"
#include "code/encoder.h"
#include "codec_test_support.h"
#include "count/counters.h"
#include "decide/rules.h"
#include "server_identity.h"
#include "settings/settings.h"
#include "testhost.h"

namespace filter_test {

using testhost::Exchange;
using testhost::Framing;
using testhost::Header;
using testhost::HostRequest;
using testhost::HostResponse;
using testhost::HtmlPage;
using testhost::TestHost;
using w3svc::kServerIdentity;

struct RuleLine {
    uint32_t type;
    const char* pattern;
    uint32_t action;
    const char* special = "";
};

class FilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        HTTP_FILTER_VERSION version{};
        ASSERT_EQ(GetFilterVersion(&version), TRUE);
        version_ = version;
    }
    void TearDown() override { EXPECT_EQ(TerminateFilter(0), TRUE); }

    // Replaces the rule list, as a configuration file would.
    static void SetRules(const std::vector<RuleLine>& rules) {
        MutexLock(RulesLock, -1, __FILE__, __LINE__);
        ClearRules();
        for (const RuleLine& rule : rules)
            AddRule(rule.type, rule.pattern, rule.special, rule.action);
        MutexUnlock(RulesLock);
    }

    HTTP_FILTER_VERSION version_{};
};

inline HostRequest Request(const std::string& acceptEncoding = "gzip, deflate",
                           const std::string& url = "/index.html") {
    HostRequest request;
    request.url = url;
    request.headers = {{"Accept-Encoding", acceptEncoding}};
    return request;
}

inline HostResponse Page(const std::string& body, Framing framing = Framing::Length,
                         size_t blockSize = 65536) {
    HostResponse response;
    response.headers = {{"Content-Type", "text/html"}, {"Server", kServerIdentity}};
    response.body = body;
    response.framing = framing;
    response.blockSize = blockSize;
    return response;
}

// The body the client gets after undoing its Content-Encoding. gzip bodies are read both by zlib
// and by Python's gzip module, which must agree; br and zstd by their libraries' decoders, which
// must find the data complete.
inline std::string Decoded(const Exchange& exchange) {
    const std::string coding = exchange.Get("Content-Encoding");
    bool ok = false;
    if (coding == "gzip") {
        std::string viaZlib = testhost::Inflate(exchange.body, 16 + 15, &ok);
        EXPECT_TRUE(ok) << "zlib refused the gzip body";
        EXPECT_EQ(testhost::GunzipWithTool(exchange.body, &ok), viaZlib);
        EXPECT_TRUE(ok) << "gzip -d refused the body";
        return viaZlib;
    }
    if (coding == "deflate") {
        std::string plain = testhost::Inflate(exchange.body, -15, &ok);
        EXPECT_TRUE(ok) << "the deflate body is damaged or incomplete";
        return plain;
    }
    if (coding == "br") return codec_test::DecodeBrotli(exchange.body, true);
    if (coding == "zstd") return codec_test::DecodeZstd(exchange.body, true);
    EXPECT_EQ(coding, "");
    return exchange.body;
}

// Compares two bodies without printing them whole: sizes and the first difference.
inline ::testing::AssertionResult SameBytes(const std::string& actual,
                                            const std::string& expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) at++;
    return ::testing::AssertionFailure() << "got " << actual.size() << " bytes, expected "
                                         << expected.size() << ", first difference at " << at;
}

// Sends the filter's debug lines to a file for the life of the object.
class DebugCapture {
public:
    DebugCapture() {
        char path[] = "/tmp/tarvex-debug-XXXXXX";
        int fd = mkstemp(path);
        if (fd >= 0) close(fd);
        path_ = path;
        DebugSetOutput(path_.c_str(), DEBUG_LOGFILE);
    }
    ~DebugCapture() {
        DebugSetOutput(path_.c_str(), 0);
        unlink(path_.c_str());
    }
    std::string Text() const {
        std::ifstream file(path_);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }

private:
    std::string path_;
};

// Every raise of the connection counters has been matched by its lowering.
inline void ExpectCountersBalanced() {
    EXPECT_EQ(CurrentConnections.load(), 0);
    EXPECT_EQ(CurrentMemory.load(), 0);
}

}  // namespace filter_test
