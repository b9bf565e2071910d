// The W3C extended access log: daily files with their directives, and fields that cannot be
// used to forge lines.
#include "access_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace w3svc {
namespace {

// A file that cannot be opened yields an empty string, and find() on it then returns npos.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(AccessLogTest, OneFilePerDayWithDirectivesOnce) {
    char pattern[] = "/tmp/w3svc-log-XXXXXX";
    // mkdtemp replaces the Xs in place, so the pattern has to be a writable array.
    std::string dir = mkdtemp(pattern);
    {
        // Neither logs nor w3svc exists under the new directory, so the log has to create both
        // levels. The inner scope destroys the log before its files are read back.
        AccessLog log(dir + "/logs/w3svc");
        AccessRecord r;
        r.when = 1797292800;  // 2026-12-15 00:00:00 UTC
        r.serverIp = "127.0.0.1";
        r.serverPort = 8080;
        r.clientIp = "127.0.0.1";
        r.method = "GET";
        r.uriStem = "/a b.html";
        r.version = "HTTP/1.1";
        // Written as it stands, the CR LF would start a second line in the log.
        r.userAgent = "agent 1.0\r\nforged line";
        r.status = 200;
        r.bytesSent = 123;
        r.bytesReceived = 45;
        r.milliseconds = 6;
        log.Write(r);
        log.Write(r);
        // 86400 seconds is one day, so this record belongs in ex261216.log.
        r.when += 86400;
        log.Write(r);
        EXPECT_EQ(log.FileFor(1797292800), dir + "/logs/w3svc/ex261215.log");
    }
    std::string first = ReadFile(dir + "/logs/w3svc/ex261215.log");
    std::string second = ReadFile(dir + "/logs/w3svc/ex261216.log");
    EXPECT_EQ(first.find("#Software: w3svc 1.0\n#Version: 1.0\n#Date: 2026-12-15 00:00:00\n"), 0u);
    EXPECT_NE(first.find(AccessLog::FieldsLine()), std::string::npos);
    // Spaces become +, CR and LF become one ? each, and fields without a value are written as a
    // dash.
    const std::string line =
        "2026-12-15 00:00:00 127.0.0.1 GET /a+b.html - 8080 127.0.0.1 HTTP/1.1 "
        "agent+1.0??forged+line - 200 123 45 6\n";
    size_t at = first.find(line);
    ASSERT_NE(at, std::string::npos) << first;
    EXPECT_NE(first.find(line, at + 1), std::string::npos);    // the second request
    EXPECT_EQ(first.find("#Software", 1), std::string::npos);  // directives once per file
    EXPECT_EQ(second.find("#Date: 2026-12-16 00:00:00"), second.find("#Date"));
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
}  // namespace w3svc
