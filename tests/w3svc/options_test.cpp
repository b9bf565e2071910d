// Command-line settings: defaults, values, and clear refusals.
#include "options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace w3svc {
namespace {

// Runs the parser on a list of arguments as main would. The argv entries point into the strings of
// args, so the program name has to be inserted before the pointers are taken: an insertion
// afterwards would move the strings.
bool Parse(std::vector<std::string> args, Options* o, std::string* error) {
    args.insert(args.begin(), "w3svc");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return ParseOptions(static_cast<int>(argv.size()), argv.data(), o, error);
}

TEST(OptionsTest, DefaultsAndSpelledOutValues) {
    Options o;
    std::string error;
    ASSERT_TRUE(Parse({"--root", "/tmp"}, &o, &error)) << error;
    ASSERT_EQ(o.bindings.size(), 1u);
    EXPECT_EQ(o.bindings[0].address, "127.0.0.1");
    EXPECT_EQ(o.bindings[0].port, 8080);
    // No --cgi-bin was given, so the program directory is derived from the root.
    EXPECT_EQ(o.cgiBin, "/tmp/cgi-bin");
    EXPECT_GE(o.threads, 1u);

    // The same Options object is parsed into again, and it still holds the default binding. Ending
    // with two bindings, not three, shows that given bindings replace earlier ones. "[::1]" loses
    // its brackets, and ":81" with no address becomes 0.0.0.0.
    ASSERT_TRUE(Parse({"--root=/tmp", "--bind", "[::1]:9000", "--bind=:81", "--threads", "3",
                       "--max-body=0", "--cgi-bin", "/usr", "--install"},
                      &o, &error))
        << error;
    ASSERT_EQ(o.bindings.size(), 2u);
    EXPECT_EQ(o.bindings[0].address, "::1");
    EXPECT_EQ(o.bindings[1].address, "0.0.0.0");
    EXPECT_EQ(o.bindings[1].port, 81);
    EXPECT_EQ(o.threads, 3u);
    EXPECT_EQ(o.maxBody, 0u);
    EXPECT_TRUE(o.install);

    // The registered command line reproduces the settings.
    std::vector<std::string> line = CommandLine(o);
    Options again;
    ASSERT_TRUE(Parse(line, &again, &error)) << error;
    EXPECT_EQ(again.bindings[0].address, "::1");
    EXPECT_EQ(again.cgiBin, "/usr");
    EXPECT_EQ(again.threads, 3u);
    // The install flag is left out of the line, so starting the registered command does not
    // install again.
    EXPECT_FALSE(again.install);
}

TEST(OptionsTest, BadInputIsRefusedWithAReason) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // Text the error must contain, so that a refusal for some other reason does not pass.
        const char* mentions;
    };
    // The values sit just where one check decides: 0 is a number but below the range, 70000
    // exceeds the largest port, 65535, and /etc/passwd exists but is no directory.
    const Case cases[] = {
        {"unknown option", {"--frobnicate"}, "--frobnicate"},
        {"missing value", {"--threads"}, "missing value"},
        {"not a number", {"--threads", "many"}, "many"},
        {"out of range", {"--threads", "0"}, "1 to 256"},
        {"bad binding", {"--bind", "localhost"}, "ADDRESS:PORT"},
        {"port too large", {"--bind", "127.0.0.1:70000"}, "70000"},
        {"root is no directory", {"--root", "/etc/passwd"}, "not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh objects for each case keep an earlier message from satisfying a later search.
        Options o;
        std::string error;
        EXPECT_FALSE(Parse(c.args, &o, &error));
        EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
    }
}

// The list is kept by hand, so a new option is checked only once it is added here.
TEST(OptionsTest, HelpNamesEverySetting) {
    std::string help = HelpText();
    for (const char* option :
         {"--bind", "--root", "--cgi-bin", "--threads", "--idle-timeout", "--header-timeout",
          "--body-timeout", "--send-timeout", "--cgi-timeout", "--drain-timeout", "--max-uri",
          "--max-header", "--max-body", "--no-access-log", "--install", "--help"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace w3svc
