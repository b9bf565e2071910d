#include "metabase.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sysroot.h"
#include "sysroot_test_support.h"

namespace mb = platform::metabase;

namespace {

const std::string kService = "IIS://localhost/W3SVC";
const std::string kFilters = "IIS://localhost/W3SVC/Filters";

class MetabaseTest : public platform_test::TempRootTest {
protected:
    // Reads the file itself, past the mb calls, so a test can tell what was committed from what
    // the interface reports.
    std::string StoreText() {
        std::string text;
        platform::ReadWholeFile(mb::StorePath(), &text);
        return text;
    }
    // Keeps the order in which EnumChildren delivers, because callers compare whole lists and
    // creation order is part of what they check.
    std::vector<std::string> ChildNames(const std::string& path) {
        std::vector<mb::ObjectInfo> children;
        EXPECT_EQ(mb::EnumChildren(path, &children), mb::kOk);
        std::vector<std::string> names;
        for (const auto& child : children) names.push_back(child.name);
        return names;
    }
};

TEST_F(MetabaseTest, FreshStoreHoldsTheWebServiceAndAnEmptyFilterList) {
    mb::ObjectInfo info;
    ASSERT_EQ(mb::GetObject(kService, &info), mb::kOk);
    EXPECT_EQ(info.name, "W3SVC");
    // The third argument is the class the object must have; an object of another class is reported
    // as a missing path.
    ASSERT_EQ(mb::GetObject(kFilters, &info, "IISFilters"), mb::kOk);
    EXPECT_EQ(info.className, "IISFilters");
    // The starting text differs from the expected empty one, so the check proves that GetString
    // really stored an empty value.
    std::string order = "unset";
    EXPECT_EQ(mb::GetString(kFilters, "FilterLoadOrder", &order), mb::kOk);
    EXPECT_EQ(order, "");
    EXPECT_TRUE(ChildNames(kFilters).empty());
    EXPECT_EQ(ChildNames("IIS://localhost"), std::vector<std::string>{"W3SVC"});
    // Reading alone writes nothing.
    EXPECT_FALSE(std::filesystem::exists(mb::StorePath()));
}

TEST_F(MetabaseTest, ChangesAreCommittedToAReadableFileAndSurviveRereading) {
    ASSERT_EQ(mb::CreateObject(kFilters, "IISFilter", "Tarvex"), mb::kOk);
    ASSERT_EQ(mb::CreateObject(kFilters, "IISFilter", "Other"), mb::kOk);
    const std::string tarvex = mb::ChildPath(kFilters, "Tarvex");
    ASSERT_EQ(mb::SetString(tarvex, "FilterPath", "/opt/tarvex/tarvex.so"), mb::kOk);
    ASSERT_EQ(mb::SetString(kFilters, "FilterLoadOrder", "Tarvex,Other"), mb::kOk);

    const std::string text = StoreText();
    // The expected text runs across the line end, so it also checks that a property stands
    // directly below the header of its own object.
    EXPECT_NE(text.find("[W3SVC/Filters] IISFilters\nFilterLoadOrder = Tarvex,Other\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[W3SVC/Filters/Tarvex] IISFilter\nFilterPath = /opt/tarvex/tarvex.so\n"),
              std::string::npos)
        << text;

    // Children come back in creation order; names and properties match
    // without regard to case but keep the case they were written with.
    EXPECT_EQ(ChildNames(kFilters), (std::vector<std::string>{"Tarvex", "Other"}));
    mb::ObjectInfo info;
    // Scheme, machine, names and class are all spelled in another case here, and the path ends in
    // a slash; it must still lead to the same object.
    ASSERT_EQ(mb::GetObject("iis://LOCALHOST/w3svc/filters/TARVEX/", &info, "iisfilter"), mb::kOk);
    EXPECT_EQ(info.name, "Tarvex");
    EXPECT_EQ(info.className, "IISFilter");
    std::string value;
    ASSERT_EQ(mb::GetString(tarvex, "filterpath", &value), mb::kOk);
    EXPECT_EQ(value, "/opt/tarvex/tarvex.so");

    // Overwriting keeps one property; deleting removes the whole subtree.
    ASSERT_EQ(mb::SetString(tarvex, "FILTERPATH", "/new/tarvex.so"), mb::kOk);
    std::vector<std::string> properties;
    ASSERT_EQ(mb::ListProperties(tarvex, &properties), mb::kOk);
    // The value was replaced under the spelling FILTERPATH, yet the list shows one entry with the
    // spelling it was created with.
    EXPECT_EQ(properties, std::vector<std::string>{"FilterPath"});
    // Gives the filter a child of its own, so the deletion that follows has a subtree to remove.
    ASSERT_EQ(mb::CreateObject(tarvex, "IISConfig", "Inner"), mb::kOk);
    ASSERT_EQ(mb::DeleteObject(kFilters, "IISFilter", "tarvex"), mb::kOk);
    EXPECT_EQ(ChildNames(kFilters), std::vector<std::string>{"Other"});
    EXPECT_EQ(mb::GetObject(mb::ChildPath(tarvex, "Inner"), &info), mb::kPathNotFound);
    // The closing bracket matters: FilterLoadOrder still contains "Tarvex,Other", so a search for
    // the bare name would find that. With the bracket only the header [W3SVC/Filters/Tarvex] can
    // match.
    EXPECT_EQ(StoreText().find("Tarvex]"), std::string::npos);
}

TEST_F(MetabaseTest, ValuesKeepEverySpaceAndSeparator) {
    // The file uses blanks, '=', brackets and '#' as its own syntax, so a value holding them must
    // not be trimmed, cut at a second '=' or taken for a header or comment.
    const std::vector<std::string> values = {"", " leading", "trailing ", "a = b, [c]\tand # d",
                                             "  "};
    for (const auto& written : values) {
        // Each round overwrites the same property, so a value that was not stored would show up as
        // the one from the round before.
        ASSERT_EQ(mb::SetString(kFilters, "Value", written), mb::kOk);
        std::string read;
        ASSERT_EQ(mb::GetString(kFilters, "Value", &read), mb::kOk);
        EXPECT_EQ(read, written);
    }
}

TEST_F(MetabaseTest, FailuresCarryTheirResultCodes) {
    ASSERT_EQ(mb::CreateObject(kFilters, "IISFilter", "Tarvex"), mb::kOk);
    struct Case {
        const char* name;
        // A plain function pointer, so only lambdas without captures fit.
        mb::HResult (*operation)();
        mb::HResult expected;
    };
    // Static, because a captureless lambda cannot use an automatic local variable; the "missing
    // property" case passes its address.
    static std::string value;
    const Case cases[] = {
        {"get of a missing path",
         [] {
             mb::ObjectInfo i;
             return mb::GetObject("IIS://localhost/W3SVC/Nothing", &i);
         },
         mb::kPathNotFound},
        {"get with another class",
         [] {
             mb::ObjectInfo i;
             return mb::GetObject("IIS://localhost/W3SVC/Filters", &i, "IISFilter");
         },
         mb::kPathNotFound},
        {"create below a missing parent",
         [] { return mb::CreateObject("IIS://localhost/W3SVC/None", "IISFilter", "X"); },
         mb::kPathNotFound},
        {"create of an existing name in other case",
         [] { return mb::CreateObject("IIS://localhost/W3SVC/Filters", "IISFilter", "TARVEX"); },
         mb::kAlreadyExists},
        {"delete of a missing child",
         [] { return mb::DeleteObject("IIS://localhost/W3SVC/Filters", "IISFilter", "Gone"); },
         mb::kPathNotFound},
        {"delete with another class",
         [] { return mb::DeleteObject("IIS://localhost/W3SVC/Filters", "IISFilters", "Tarvex"); },
         mb::kPathNotFound},
        {"missing property",
         [] { return mb::GetString("IIS://localhost/W3SVC/Filters/Tarvex", "FilterPath", &value); },
         mb::kPropertyNotFound},
        {"set on a missing object",
         [] { return mb::SetString("IIS://localhost/W3SVC/Gone", "FilterPath", "x"); },
         mb::kPathNotFound},
        {"other scheme", [] { return mb::SetString("LDAP://localhost/W3SVC", "A", "x"); },
         mb::kBadPath},
        {"empty name in path",
         [] { return mb::SetString("IIS://localhost/W3SVC//Filters", "A", "x"); }, mb::kBadPath},
        {"other machine", [] { return mb::SetString("IIS://elsewhere/W3SVC", "A", "x"); },
         mb::kBadMachine},
        {"name with a slash",
         [] { return mb::CreateObject("IIS://localhost/W3SVC", "IISFilter", "a/b"); },
         mb::kBadPath},
        {"name with a bracket",
         [] { return mb::CreateObject("IIS://localhost/W3SVC", "IISFilter", "a]b"); },
         mb::kBadPath},
        {"class with a space",
         [] { return mb::CreateObject("IIS://localhost/W3SVC", "IIS Filter", "ab"); },
         mb::kInvalidArgument},
        {"value with a line break",
         [] { return mb::SetString("IIS://localhost/W3SVC", "A", "one\ntwo"); },
         mb::kInvalidArgument},
        {"property name with '='",
         [] { return mb::SetString("IIS://localhost/W3SVC", "A=B", "x"); }, mb::kInvalidArgument},
        {"property on the machine object",
         [] { return mb::SetString("IIS://localhost", "A", "x"); }, mb::kInvalidArgument},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.operation(), c.expected) << c.name;
    }
    // None of the failures changed the store.
    EXPECT_EQ(ChildNames(kFilters), std::vector<std::string>{"Tarvex"});
    EXPECT_EQ(ChildNames(kService), std::vector<std::string>{"Filters"});
    EXPECT_FALSE(mb::Succeeded(mb::kPathNotFound));
    EXPECT_NE(mb::ErrorText(mb::kPathNotFound).find("does not exist"), std::string::npos);
}

TEST_F(MetabaseTest, DamagedFileIsReportedAndNeverOverwritten) {
    struct Case {
        const char* name;
        const char* text;
    };
    // Two cases depend on names matching in any case: [W3SVC] and [w3svc] are the same object, and
    // A and a the same property, so both count as duplicates.
    const Case cases[] = {
        {"property before any object", "FilterLoadOrder = x\n"},
        {"child before its parent", "[W3SVC/Filters] IISFilters\n"},
        {"object twice", "[W3SVC] IISWebService\n[w3svc] IISWebService\n"},
        {"property twice", "[W3SVC] IISWebService\nA = 1\na = 2\n"},
        {"header without class", "[W3SVC]\n"},
        {"line without '='", "[W3SVC] IISWebService\njust text\n"},
    };
    for (const Case& c : cases) {
        // Replaces the whole file, so no case sees the damage of the one before.
        ASSERT_TRUE(platform::WriteFileAtomic(mb::StorePath(), c.text));
        mb::ObjectInfo info;
        EXPECT_EQ(mb::GetObject(kService, &info), mb::kInvalidData) << c.name;
        // A change rewrites the file as a whole. It has to stop when reading fails, or everything
        // that could not be parsed would be lost.
        EXPECT_EQ(mb::SetString(kService, "A", "x"), mb::kInvalidData) << c.name;
        EXPECT_EQ(StoreText(), c.text) << c.name;
    }
    // Comments, blank lines and line ends written elsewhere are fine.
    ASSERT_TRUE(platform::WriteFileAtomic(mb::StorePath(),
                                          "# note\r\n\r\n[W3SVC] IISWebService\r\nA = 1\r\n"));
    std::string value;
    EXPECT_EQ(mb::GetString(kService, "A", &value), mb::kOk);
    // The line ended in CR LF; a carriage return left in the value would make this "1\r".
    EXPECT_EQ(value, "1");
}

TEST_F(MetabaseTest, ConcurrentProcessesLoseNoChange) {
    constexpr int kProcesses = 4;
    constexpr int kEach = 15;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            bool ok = true;
            for (int i = 0; i < kEach; ++i) {
                // The process number and the counter make names such as F2_14, so no two processes
                // ever ask for the same object and each failure is a real one.
                std::string name = "F" + std::to_string(p) + "_" + std::to_string(i);
                // Each change rewrites the whole file; one written from a
                // stale copy would drop another process's objects.
                ok = ok && mb::CreateObject(kFilters, "IISFilter", name) == mb::kOk;
                // After a first failure && skips the remaining calls, and the child reports it
                // through its exit status.
                ok = ok && mb::SetString(kService, name, "set") == mb::kOk;
            }
            // _exit ends the child without the parent's exit handlers and without running further
            // tests.
            _exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Four processes with 15 rounds each leave 60 filters, and below 60 properties on the service
    // object; a smaller number means that one process overwrote the work of another.
    EXPECT_EQ(ChildNames(kFilters).size(), static_cast<size_t>(kProcesses * kEach));
    std::vector<std::string> properties;
    ASSERT_EQ(mb::ListProperties(kService, &properties), mb::kOk);
    EXPECT_EQ(properties.size(), static_cast<size_t>(kProcesses * kEach));
}

// mbutil lies in the platform folder of the same build tree.
std::string MbutilPath() {
    // Starting from the running binary and not from the working directory lets the tests be
    // started from anywhere.
    auto self = std::filesystem::read_symlink("/proc/self/exe");
    // For example, /build/tests/platform/metabase_test has the parent /build/tests/platform, and
    // the two ".." lead to /build/platform/mbutil. lexically_normal folds them as text, without
    // looking at the disk.
    return (self.parent_path() / "../../platform/mbutil").lexically_normal().string();
}

// The status is the program's exit code, or -1 when it could not be started or did not exit
// normally.
struct CommandResult {
    int status;
    std::string output;
};

// popen hands the command to a shell, which is why arguments may hold quoted values with blanks.
// Standard error is merged into the output so that error messages can be compared as well.
CommandResult RunMbutil(const std::string& arguments) {
    std::string command = MbutilPath() + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    CommandResult result{-1, ""};
    if (pipe == nullptr) return result;
    char buffer[256];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TEST_F(MetabaseTest, MbutilReadsAndChangesTheStore) {
    ASSERT_TRUE(std::filesystem::exists(MbutilPath())) << MbutilPath();
    struct Step {
        const char* name;
        const char* arguments;
        int status;
        const char* output;
    };
    // The steps run in order on one store, each in a new process, so what a "get" shows has gone
    // through the file. Short paths are accepted, but messages name the full one. The numbers in
    // the messages are HRESULTs that wrap Win32 codes: B7 is 183, already exists, and 3 is path
    // not found.
    const Step steps[] = {
        {"create by short path", "create W3SVC/Filters/Tarvex IISFilter", 0, ""},
        {"set a value with spaces", "set W3SVC/Filters/Tarvex FilterPath '/opt/my dir/tarvex.so'",
         0, ""},
        {"get one property", "get IIS://localhost/W3SVC/Filters/Tarvex FilterPath", 0,
         "/opt/my dir/tarvex.so\n"},
        {"show an object", "get W3SVC/Filters/Tarvex", 0,
         "[IIS://localhost/W3SVC/Filters/Tarvex] IISFilter\nFilterPath = /opt/my dir/tarvex.so\n"},
        {"enumerate", "enum W3SVC/Filters", 0, "Tarvex\tIISFilter\n"},
        {"create twice", "create W3SVC/Filters/Tarvex IISFilter", 1,
         "mbutil: IIS://localhost/W3SVC/Filters/Tarvex: an object of that name already exists "
         "(800700B7)\n"},
        {"delete with another class", "delete W3SVC/Filters/Tarvex IISFilters", 1,
         "mbutil: IIS://localhost/W3SVC/Filters/Tarvex: the path does not exist (80070003)\n"},
        {"delete", "delete W3SVC/Filters/Tarvex", 0, ""},
        {"get of a deleted object", "get W3SVC/Filters/Tarvex FilterPath", 1,
         "mbutil: IIS://localhost/W3SVC/Filters/Tarvex: the path does not exist (80070003)\n"},
    };
    for (const Step& step : steps) {
        CommandResult result = RunMbutil(step.arguments);
        EXPECT_EQ(result.status, step.status) << step.name << ": " << result.output;
        EXPECT_EQ(result.output, step.output) << step.name;
    }
    // Wrong usage ends with 2, unlike the 1 for an operation that the store refused. This covers
    // an unknown command and a "set" without its value.
    EXPECT_EQ(RunMbutil("frobnicate W3SVC").status, 2);
    EXPECT_EQ(RunMbutil("set W3SVC OnlyName").status, 2);
}

}  // namespace
