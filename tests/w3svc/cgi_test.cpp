// CGI header parsing, meta-variables, and program processes being started and reaped.
#include "cgi.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace w3svc {
namespace {

// The head ends at the first empty line, whether lines end in LF or CR LF. Without a Status field
// the status is 200, or 302 when Location stands alone; a head with none of the CGI fields is
// malformed.
TEST(CgiHeadTest, ParsesTheProgramsHeaderBlock) {
    struct Case {
        const char* name;
        std::string output;
        CgiParse result;
        int status;
        // Index of the first body byte. In the first row the Content-Type line takes 25 bytes with
        // its LF and the empty line one more, giving 26; CR LF adds two, giving 28.
        size_t bodyStart;
    };
    // Rows that are not kDone carry zeros for status and bodyStart, which are not compared. The
    // row with a NUL passes its length, 38, because a string built from the bare literal would end
    // at that byte.
    const Case cases[] = {
        {"type only", "Content-Type: text/plain\n\nbody", CgiParse::kDone, 200, 26},
        {"crlf lines", "Content-Type: text/plain\r\n\r\nbody", CgiParse::kDone, 200, 28},
        {"status with reason", "Status: 404 Not Found\nContent-Type: text/html\n\n",
         CgiParse::kDone, 404, 47},
        {"location alone redirects", "Location: http://example.test/\n\n", CgiParse::kDone, 302,
         32},
        {"incomplete", "Content-Type: text/plain\n", CgiParse::kNeedMore, 0, 0},
        {"line without colon", "Content-Type: text/plain\nbogus\n\n", CgiParse::kMalformed, 0, 0},
        {"no cgi field", "X-Other: 1\n\n", CgiParse::kMalformed, 0, 0},
        {"bad status", "Status: abc\nContent-Type: text/plain\n\n", CgiParse::kMalformed, 0, 0},
        {"interim status refused", "Status: 100\nContent-Type: text/plain\n\n",
         CgiParse::kMalformed, 0, 0},
        {"bad length", "Content-Type: text/plain\nContent-Length: ten\n\n", CgiParse::kMalformed, 0,
         0},
        {"empty head", "\n\nbody", CgiParse::kMalformed, 0, 0},
        // Control bytes in a value would cut the header block or split a field on the wire.
        {"tab in a value", "Content-Type: text/plain\nX-Note: a\tb\n\n", CgiParse::kDone, 200, 38},
        {"NUL in a value", std::string("Content-Type: text/plain\nX-Note: a\0b\n\n", 38),
         CgiParse::kMalformed, 0, 0},
        {"bare CR in a value",
         "Content-Type: text/plain\r\nX-Note: hello\rSet-Cookie: injected=1\r\n\r\n",
         CgiParse::kMalformed, 0, 0},
        {"CR before the line's CR LF", "X-Note: a\r\r\nContent-Type: text/plain\r\n\r\n",
         CgiParse::kMalformed, 0, 0},
        {"escape in a value", "Content-Type: text/plain\nX-Note: \x1b[2J\n\n", CgiParse::kMalformed,
         0, 0},
        {"DEL in a value", "Content-Type: text/plain\nX-Note: a\x7f\n\n", CgiParse::kMalformed, 0,
         0},
        {"control byte in a name", "Content-Type: text/plain\nX\x01Note: a\n\n",
         CgiParse::kMalformed, 0, 0},
        {"UTF-8 in a value", "Content-Type: text/plain\nX-Note: caf\xc3\xa9\n\n", CgiParse::kDone,
         200, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CgiHead head;
        size_t bodyStart = 0;
        EXPECT_EQ(ParseCgiHead(c.output, &head, &bodyStart), c.result);
        if (c.result == CgiParse::kDone) {
            EXPECT_EQ(head.status, c.status);
            EXPECT_EQ(head.response.status, c.status);
            EXPECT_EQ(bodyStart, c.bodyStart);
            // Status is consumed into head.status and does not stay among the response fields.
            EXPECT_EQ(head.response.headers.Find("Status"), nullptr);
        }
    }
    CgiHead head;
    size_t start = 0;
    ASSERT_EQ(ParseCgiHead("Content-Type: a/b\nContent-Length: 4\nTransfer-Encoding: chunked\n\n",
                           &head, &start),
              CgiParse::kDone);
    EXPECT_TRUE(head.hasLength);
    EXPECT_EQ(head.length, 4u);
    EXPECT_EQ(head.response.headers.Find("Transfer-Encoding"), nullptr);  // ours to decide
}

TEST(CgiEnvironmentTest, StandardMetaVariables) {
    Request r;
    r.method = "POST";
    r.target = "/cgi-bin/run/extra?q=1";
    // 10 stands for HTTP/1.0, as SERVER_PROTOCOL below shows.
    r.version = 10;
    r.headers.Add("Host", "site.test:8080");
    r.headers.Add("Content-Type", "text/plain");
    r.headers.Add("Content-Length", "4");
    // Field names match without regard to case, so these two are joined in order as HTTP_ACCEPT=a,
    // b.
    r.headers.Add("Accept", "a");
    r.headers.Add("accept", "b");
    // By the HTTP_ naming rule this would become HTTP_PROXY, which many HTTP client libraries read
    // as their proxy setting, so a request could redirect the program's own connections.
    r.headers.Add("Proxy", "http://evil.test/");
    r.body = "data";
    r.remoteAddr = "127.0.0.1";
    r.localPort = 8080;
    MappedScript s;
    s.scriptName = "/cgi-bin/run";
    s.file = "/srv/cgi-bin/run";
    // PATH_TRANSLATED is the document root plus this part, /srv/www + /extra, wherever the program
    // file itself lies.
    s.pathInfo = "/extra";
    CgiSite site;
    site.documentRoot = "/srv/www";
    std::vector<std::string> env = CgiEnvironment(r, s, site);
    auto has = [&](const std::string& entry) {
        return std::find(env.begin(), env.end(), entry) != env.end();
    };
    for (const char* expected :
         {"GATEWAY_INTERFACE=CGI/1.1", "REQUEST_METHOD=POST", "QUERY_STRING=q=1",
          "SCRIPT_NAME=/cgi-bin/run", "PATH_INFO=/extra", "PATH_TRANSLATED=/srv/www/extra",
          "SERVER_NAME=site.test", "SERVER_PORT=8080", "SERVER_PROTOCOL=HTTP/1.0",
          "CONTENT_LENGTH=4", "CONTENT_TYPE=text/plain", "REMOTE_ADDR=127.0.0.1",
          "HTTP_ACCEPT=a, b", "HTTP_HOST=site.test:8080"})
        EXPECT_TRUE(has(expected)) << expected;
    // rfind with position 0 matches only at the start of the entry.
    for (const std::string& e : env) EXPECT_NE(e.rfind("HTTP_PROXY=", 0), 0u) << e;
}

class CgiProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/w3svc-cgi-XXXXXX";
        dir = mkdtemp(pattern);
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    // The temporary stream is closed at the end of its statement, so the script is complete on
    // disk before it is run. The chmod is needed because the stream creates the file without
    // execute permission.
    std::string Script(const char* name, const std::string& body) {
        std::string path = dir + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        chmod(path.c_str(), 0755);
        return path;
    }
    // Reads until end of file, an error, or five seconds without data. The limit applies to each
    // wait and not to the whole, so a silent program cannot hang the test.
    static std::string ReadAll(int fd) {
        std::string out;
        char buffer[4096];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) break;
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, static_cast<size_t>(n));
        }
        return out;
    }
    std::string dir;
};

TEST_F(CgiProcessTest, ProgramReadsBodyAndEnvironmentInItsDirectory) {
    // cat ends only at end of input, so the program finishes only if its stdin is closed after the
    // body.
    std::string program = Script("echo", "echo \"$GREETING $(pwd)\"; cat\n");
    CgiProcess process;
    std::string error;
    ASSERT_TRUE(process.Start(program, {"GREETING=hi"}, "the body", &error)) << error;
    int out = process.TakeOutput();
    std::string output = ReadAll(out);
    close(out);
    char resolved[4096];
    // pwd prints the real path, which differs from dir where /tmp is a symbolic link.
    ASSERT_NE(realpath(dir.c_str(), resolved), nullptr);
    EXPECT_EQ(output, "hi " + std::string(resolved) + "\nthe body");
    // The output has ended by now, so the status after Kill must still be that of a normal exit.
    process.Kill();
    EXPECT_TRUE(WIFEXITED(process.ExitStatus()));
}

TEST_F(CgiProcessTest, HangingProgramAndItsChildrenAreStopped) {
    // The background sleep would outlive the shell unless the whole process group is signalled.
    std::string program = Script("hang", "sleep 30 & sleep 30\n");
    CgiProcess process;
    std::string error;
    ASSERT_TRUE(process.Start(program, {}, "", &error)) << error;
    pid_t pid = process.Pid();
    EXPECT_FALSE(process.TryReap());
    process.Kill();
    EXPECT_TRUE(WIFSIGNALED(process.ExitStatus()));
    EXPECT_NE(kill(pid, 0), 0);  // reaped, not a zombie
    // The orphaned child was killed with the group; its new parent reaps it, which on a
    // loaded machine may take a while (until then the dead child still counts in the group).
    bool groupGone = false;
    for (int i = 0; i < 1000 && !groupGone; ++i) {
        // A negative pid addresses the process group, whose id is the program's own pid. Signal 0
        // only probes and delivers nothing.
        groupGone = kill(-pid, 0) != 0;
        if (!groupGone) usleep(10000);
    }
    EXPECT_TRUE(groupGone);
    EXPECT_TRUE(process.TryReap());  // nothing more to do
}

TEST_F(CgiProcessTest, ProgramThatCannotRunIsReported) {
    std::string path = dir + "/missing";
    CgiProcess process;
    std::string error;
    // The failure has to be known when Start returns, not later from an exit status, and the
    // message names the path.
    EXPECT_FALSE(process.Start(path, {}, "", &error));
    EXPECT_NE(error.find("missing"), std::string::npos);
}

}  // namespace
}  // namespace w3svc
