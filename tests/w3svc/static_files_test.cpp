// Static replies: validators, conditional requests, byte ranges, directories and methods.
#include "static_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace w3svc {
namespace {

// Each test gets its own directory of real files, so replies are checked through the actual file
// system and no test sees another's changes.
class StaticFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/w3svc-static-XXXXXX";
        root = mkdtemp(pattern);
        // Each digit equals its own offset, and the size of ten is what the length and range
        // checks count on. The temporary stream closes at the end of the statement, so the bytes
        // are on file before a test reads them.
        std::ofstream(root + "/page.html") << "0123456789";
        mkdir((root + "/withindex").c_str(), 0755);
        std::ofstream(root + "/withindex/index.html") << "index";
        mkdir((root + "/empty").c_str(), 0755);
        // The upper-case extension checks that the type lookup ignores case.
        std::ofstream(root + "/image.PNG") << "png";
        mkdir((root + "/leaky").c_str(), 0755);
        symlink("/etc/passwd", (root + "/leaky/index.html").c_str());
    }
    // rm removes the symlink itself and does not follow it, so the target of leaky/index.html is
    // untouched.
    void TearDown() override { std::system(("rm -rf '" + root + "'").c_str()); }

    // Takes a request through mapping and serving as one step. The DocumentRoot lives only for
    // this call, so the returned reply has to hold all that the checks look at, including its open
    // file.
    StaticReply Get(const std::string& url, std::vector<std::pair<std::string, std::string>> h = {},
                    const std::string& method = "GET") {
        Request request;
        request.method = method;
        request.target = url;
        for (auto& [n, v] : h) request.headers.Add(n, v);
        DocumentRoot documentRoot(root);
        return ServeStatic(request, MapUrl(request.Path(), documentRoot), documentRoot, mime);
    }
    std::string Header(const StaticReply& r, const char* name) {
        const std::string* v = r.response.headers.Find(name);
        return v ? *v : "<none>";
    }

    std::string root;
    // The path is meant not to exist, so the expected types do not depend on a table installed on
    // the machine.
    MimeTypes mime{"/nonexistent/mime.types"};
};

TEST_F(StaticFilesTest, FullFileCarriesTypeLengthAndValidators) {
    StaticReply r = Get("/page.html");
    EXPECT_EQ(r.response.status, 200);
    EXPECT_EQ(Header(r, "Content-Type"), "text/html");
    EXPECT_EQ(Header(r, "Content-Length"), "10");
    EXPECT_EQ(Header(r, "ETag").front(), '"');  // strong
    EXPECT_NE(Header(r, "Last-Modified"), "<none>");
    EXPECT_GE(r.file.get(), 0);
    EXPECT_EQ(r.length, 10u);
    EXPECT_EQ(Header(Get("/image.PNG"), "Content-Type"), "image/png");
}

TEST_F(StaticFilesTest, ConditionalRequests) {
    // The validators differ from run to run, since the file has just been created, so they are
    // read from a first reply and not written out as constants.
    StaticReply first = Get("/page.html");
    std::string etag = Header(first, "ETag"), modified = Header(first, "Last-Modified");
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
    };
    // If-None-Match compares weakly, so W/ in front of the tag still matches. When it is present
    // the date is not consulted: a tag that differs gives 200 even beside a matching date. The
    // file is newer than 1994, so that date gives 200, and an unreadable date is ignored.
    const Case cases[] = {
        {"matching etag", {{"If-None-Match", etag}}, 304},
        {"etag in a list", {{"If-None-Match", "\"other\", " + etag}}, 304},
        {"weak form matches too", {{"If-None-Match", "W/" + etag}}, 304},
        {"star", {{"If-None-Match", "*"}}, 304},
        {"other etag", {{"If-None-Match", "\"other\""}}, 200},
        {"not modified since", {{"If-Modified-Since", modified}}, 304},
        {"modified since", {{"If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"}}, 200},
        {"etag wins over date",
         {{"If-None-Match", "\"other\""}, {"If-Modified-Since", modified}},
         200},
        {"unreadable date", {{"If-Modified-Since", "soon"}}, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StaticReply r = Get("/page.html", c.headers);
        EXPECT_EQ(r.response.status, c.status);
        // A 304 repeats the tag so the client can tell which copy is confirmed, and it has no body
        // whose length could be given.
        if (c.status == 304) {
            EXPECT_EQ(Header(r, "ETag"), etag);
            EXPECT_EQ(Header(r, "Content-Length"), "<none>");
        }
    }
}

// A rewrite in place that keeps the size and sets the modification time back (cp -p) is still
// a new version: the old tag no longer matches, and the new one is sent.
TEST_F(StaticFilesTest, InPlaceRewriteWithTheOldTimeGetsANewTag) {
    const std::string path = root + "/page.html";
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    std::string etag = Header(Get("/page.html"), "ETag");
    // The change time moves with the kernel's clock tick (a few ms): wait past one.
    usleep(20000);
    // Opening for both reading and writing keeps the existing content instead of truncating it;
    // ten letters then overwrite ten digits.
    std::ofstream(path, std::ios::in | std::ios::out) << "abcdefghij";  // same inode, same size
    const timespec times[2] = {before.st_atim, before.st_mtim};
    // utimensat can put back the access and modification times but not the change time, which the
    // kernel sets itself. That leaves the change time as the one sign of the rewrite.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // These checks prove the setup: if inode, size or modification time differed, a new tag would
    // say nothing about the case under test.
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);

    StaticReply r = Get("/page.html", {{"If-None-Match", etag}});
    EXPECT_EQ(r.response.status, 200);
    EXPECT_NE(Header(r, "ETag"), etag);
    EXPECT_EQ(Header(r, "ETag").front(), '"');  // still strong
    EXPECT_EQ(Header(r, "Content-Length"), "10");
}

TEST_F(StaticFilesTest, SingleByteRanges) {
    struct Case {
        const char* name;
        const char* range;
        int status;
        uint64_t offset, length;
        const char* contentRange;
    };
    // Both ends of a range are inclusive, so 2-4 is 4 - 2 + 1 = 3 bytes. A suffix counts back from
    // the end: -4 of 10 starts at 6, and -40 is cut to the whole file. An end past the file is cut
    // to 9, so 8-100 gives 2 bytes. A start at 10 has nothing to send and gives 416, while forms
    // that are not applied give the whole file with 200.
    const Case cases[] = {
        {"closed", "bytes=2-4", 206, 2, 3, "bytes 2-4/10"},
        {"open end", "bytes=7-", 206, 7, 3, "bytes 7-9/10"},
        {"suffix", "bytes=-4", 206, 6, 4, "bytes 6-9/10"},
        {"suffix longer than file", "bytes=-40", 206, 0, 10, "bytes 0-9/10"},
        {"end past file", "bytes=8-100", 206, 8, 2, "bytes 8-9/10"},
        {"start past file", "bytes=10-", 416, 0, 0, "bytes */10"},
        {"empty suffix", "bytes=-0", 416, 0, 0, "bytes */10"},
        {"several ranges are ignored", "bytes=0-1,4-5", 200, 0, 10, "<none>"},
        {"other unit ignored", "items=0-1", 200, 0, 10, "<none>"},
        {"reversed ignored", "bytes=5-2", 200, 0, 10, "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StaticReply r = Get("/page.html", {{"Range", c.range}});
        EXPECT_EQ(r.response.status, c.status);
        EXPECT_EQ(Header(r, "Content-Range"), c.contentRange);
        // A 416 selects no bytes, so the zeros in those rows are fillers and are not compared.
        if (c.status != 416) {
            EXPECT_EQ(r.offset, c.offset);
            EXPECT_EQ(r.length, c.length);
            EXPECT_EQ(Header(r, "Content-Length"), std::to_string(c.length));
        }
    }
    // A range for another version of the file is not applied (If-Range).
    EXPECT_EQ(Get("/page.html", {{"Range", "bytes=0-1"}, {"If-Range", "\"old\""}}).response.status,
              200);
}

TEST_F(StaticFilesTest, DirectoriesAndMethods) {
    // Without the final slash, relative links in the index page would resolve against the parent
    // directory, hence the redirect. It has to carry the query along.
    StaticReply redirect = Get("/withindex?a=1");
    EXPECT_EQ(redirect.response.status, 301);
    EXPECT_EQ(Header(redirect, "Location"), "/withindex/?a=1");
    StaticReply index = Get("/withindex/");
    EXPECT_EQ(index.response.status, 200);
    EXPECT_EQ(index.length, 5u);
    EXPECT_EQ(Get("/empty/").response.status, 403);  // no listings
    EXPECT_EQ(Get("/leaky/").response.status, 403);  // an index page must not lead out
    StaticReply post = Get("/page.html", {}, "POST");
    EXPECT_EQ(post.response.status, 405);
    EXPECT_EQ(Header(post, "Allow"), "GET, HEAD");
    StaticReply head = Get("/page.html", {{"Range", "bytes=0-1"}}, "HEAD");
    EXPECT_EQ(head.response.status, 200);  // ranges apply to GET only
    EXPECT_EQ(Get("/missing.html").response.status, 404);
}

}  // namespace
}  // namespace w3svc
