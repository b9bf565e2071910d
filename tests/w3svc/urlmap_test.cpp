// No URL reaches outside the document root or the program directory.
#include "urlmap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace w3svc {
namespace {

// The root lies one level below the temporary directory, with secret.txt beside it. A path that
// escapes would therefore reach a real file, and a refusal cannot be mistaken for a missing one.
class UrlMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/w3svc-urlmap-XXXXXX";
        base = mkdtemp(pattern);
        root = base + "/root";
        mkdir(root.c_str(), 0755);
        mkdir((root + "/sub").c_str(), 0755);
        mkdir((root + "/cgi-bin").c_str(), 0755);
        std::ofstream(root + "/sub/page.html") << "x";
        std::ofstream(base + "/secret.txt") << "secret";
        std::ofstream(root + "/cgi-bin/run") << "#!/bin/sh\n";
        chmod((root + "/cgi-bin/run").c_str(), 0755);
        // A file made by a stream gets no execute permission, which is what sets this one apart
        // from run.
        std::ofstream(root + "/cgi-bin/plain") << "not executable";
        symlink((base + "/secret.txt").c_str(), (root + "/out").c_str());
        symlink("sub/page.html", (root + "/in").c_str());
        symlink((base + "/secret.txt").c_str(), (root + "/cgi-bin/escape").c_str());
        symlink((root + "/sub/page.html").c_str(), (root + "/absolute").c_str());
        // This target climbs out to the base and comes back in through "root", so only the place
        // where it ends is inside.
        symlink("../root/sub/page.html", (root + "/out-and-back").c_str());
        symlink("sub", (root + "/linked-dir").c_str());
        // From the root this goes into sub, back to the root, then up to the base, and so ends at
        // the secret.
        symlink("sub/../../secret.txt", (root + "/dots-out").c_str());
        symlink(base.c_str(), (root + "/outside-dir").c_str());
        // The link names itself, so resolving it never reaches a file.
        symlink("loop", (root + "/loop").c_str());
    }
    void TearDown() override { std::system(("rm -rf '" + base + "'").c_str()); }

    std::string base, root;
};

TEST_F(UrlMapTest, PathsMapInsideTheRootOrAreRefused) {
    struct Case {
        const char* name;
        const char* url;
        // Zero means the URL was mapped; any other value is the HTTP status to answer with.
        int status;
        const char* file;  // relative to root when mapped
    };
    // Dot segments in the URL are refused even if they would stay inside, as "/./sub/page.html"
    // shows, and they are recognised after decoding, so %2e counts as a dot. Dots within a
    // symlink's target are judged by where they lead. An encoded slash or NUL gives 404 and is not
    // taken as a separator or an end of string, while a malformed escape is a bad request.
    const Case cases[] = {
        {"plain file", "/sub/page.html", 0, "/sub/page.html"},
        {"escaped letters", "/sub/p%61ge.html", 0, "/sub/page.html"},
        {"doubled slashes", "//sub///page.html", 0, "/sub/page.html"},
        {"absolute form", "http://host:8080/sub/page.html", 0, "/sub/page.html"},
        {"symlink inside", "/in", 0, "/sub/page.html"},
        {"absolute symlink inside", "/absolute", 0, "/sub/page.html"},
        {"symlink out and back in", "/out-and-back", 0, "/sub/page.html"},
        {"through a linked directory", "/linked-dir/page.html", 0, "/sub/page.html"},
        {"dot dot inside a symlink", "/dots-out", 403, nullptr},
        {"through a directory outside", "/outside-dir/secret.txt", 403, nullptr},
        {"symlink loop", "/loop", 404, nullptr},
        {"file as directory", "/sub/page.html/x", 404, nullptr},
        {"root", "/", 0, ""},
        {"dot dot", "/sub/../../secret.txt", 403, nullptr},
        {"single dot", "/./sub/page.html", 403, nullptr},
        {"encoded dot dot", "/%2e%2e/secret.txt", 403, nullptr},
        {"mixed encoded dot", "/.%2E/secret.txt", 403, nullptr},
        {"encoded slash", "/sub%2fpage.html", 404, nullptr},
        {"encoded NUL", "/sub/page.html%00.txt", 404, nullptr},
        {"symlink leading out", "/out", 403, nullptr},
        {"missing", "/nothing.html", 404, nullptr},
        {"bad escape", "/sub/%zz", 400, nullptr},
        {"truncated escape", "/sub/%4", 400, nullptr},
        {"no leading slash", "sub/page.html", 400, nullptr},
    };
    // All cases share one DocumentRoot, so a refused URL must leave it usable for the next.
    DocumentRoot documentRoot(root);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MappedPath m = MapUrl(c.url, documentRoot);
        EXPECT_EQ(m.status, c.status);
        if (c.file) {
            // For "/" the expected suffix is empty: the mapped path is the root itself, with no
            // slash at the end.
            EXPECT_EQ(m.file, root + c.file);
            // A mapped path comes with an open descriptor, so the file can be used without looking
            // its name up again.
            EXPECT_GE(m.handle.get(), 0);
        }
    }
}

TEST_F(UrlMapTest, ScriptsMustBeExecutableFilesDirectlyInTheProgramDirectory) {
    struct Case {
        const char* name;
        const char* path;
        int status;
        const char* pathInfo;
    };
    // The first segment after /cgi-bin/ names the program and the rest is path info:
    // "/cgi-bin/run/extra/path" splits into "/cgi-bin/run" and "/extra/path". With nothing after
    // the name, the path info is empty.
    const Case cases[] = {
        {"program", "/cgi-bin/run", 0, ""},
        {"with path info", "/cgi-bin/run/extra/path", 0, "/extra/path"},
        {"not executable", "/cgi-bin/plain", 403, nullptr},
        {"missing", "/cgi-bin/none", 404, nullptr},
        {"directory itself", "/cgi-bin/", 403, nullptr},
        {"symlink leading out", "/cgi-bin/escape", 403, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Refused paths must still count as CGI paths, so that MapScript decides on them.
        ASSERT_TRUE(IsCgiPath(c.path));
        MappedScript s = MapScript(c.path, root + "/cgi-bin");
        EXPECT_EQ(s.status, c.status);
        if (c.pathInfo) {
            EXPECT_EQ(s.pathInfo, c.pathInfo);
            EXPECT_EQ(s.scriptName, "/cgi-bin/run");
        }
    }
    // The prefix has to end at a slash; comparing only the first eight characters would accept
    // this path.
    EXPECT_FALSE(IsCgiPath("/cgi-binary/run"));
}

}  // namespace
}  // namespace w3svc
