// The "/copy" mode, run as the installer runs it: the program itself, on a
// machine without any display.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>

#include "support.h"

namespace {

using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::RunResult;
using testing_support::WriteFile;

// No window system at all: the copy must not need one.
const std::vector<std::string> NO_DISPLAY = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};

RunResult RunMaintain(const QStringList& arguments) {
    return testing_support::Run(QStringLiteral(MAINTAIN_PROGRAM), arguments, NO_DISPLAY);
}

// Gives each test its own directory holding a source but no destination. `dir` must stay declared
// first: the paths after it are initialised from it. The space in "setup file" checks that
// unquoted paths survive.
class CopyMode : public ::testing::Test {
protected:
    void SetUp() override { WriteFile(source, "setup data\n", 0755); }
    testing_support::TempDir dir;
    std::string source = dir.file("setup file");
    std::string destination = dir.file("copied");
};

TEST_F(CopyMode, CopiesTheFileWithoutAWindow) {
    RunResult run = RunMaintain({"/copy", QString::fromStdString(source + ">" + destination)});
    ASSERT_FALSE(run.crashed) << run.err;
    // Here 1 means the copy succeeded; refusals exit with 2.
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadFile(destination), "setup data\n");
    std::string paths = source + ">" + destination;
    // Pins the parsing stages: the full line, the line without the switch, then the rest from '>'
    // on.
    EXPECT_EQ(run.out, "Command Line [/copy " + paths + "]\nCommand Line [" + paths +
                           "]\nCommand Line [>" + destination + "]\nSetup File [" + source +
                           "]\nDestination [" + destination + "]\n");
    // The installer copies programs: the copy stays executable.
    struct stat status;
    ASSERT_EQ(stat(destination.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0755u);
}

TEST_F(CopyMode, ReplacesAnExistingDestination) {
    // At 40 bytes against the source's 11, this text would leave a visible tail if the old file
    // were overwritten without being truncated.
    WriteFile(destination, "an older and longer version of the file\n");
    // Switch and paths come as one argument here, as two in the test above; both forms must work.
    RunResult run = RunMaintain({QString::fromStdString("/copy " + source + ">" + destination)});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(ReadFile(destination), "setup data\n");
}

// The name becomes the test's suffix, so it must be unique and hold only letters and digits.
struct RefusedCase {
    const char* name;
    std::string arguments;  // after "/copy "
    const char* says;       // on standard error
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RefusedCase.
void PrintTo(const RefusedCase& c, std::ostream* out) {
    *out << c.name;
}

class CopyRefused : public CopyMode, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(CopyRefused, CopiesNothingAndSaysWhy) {
    const RefusedCase& c = GetParam();
    std::string arguments = c.arguments;
    // Parameters exist before the fixture's directory does, so they carry placeholders:
    // "$SRC.gone>$DST" becomes "<dir>/setup file.gone><dir>/copied". Both tokens are 4 characters
    // long, and each search restarts at the front, so a path containing its own token would never
    // finish.
    for (auto [token, path] : {std::pair{"$SRC", source}, {"$DST", destination}}) {
        for (size_t at; (at = arguments.find(token)) != std::string::npos;) {
            arguments.replace(at, 4, path);
        }
    }
    RunResult run = RunMaintain({"/copy", QString::fromStdString(arguments)});
    ASSERT_FALSE(run.crashed);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_FALSE(Exists(destination));
    EXPECT_EQ(ReadFile(source), "setup data\n");
    // No temporary file is left behind either.
    EXPECT_EQ(
        QDir(QString::fromStdString(dir.path())).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
        QStringList{"setup file"});
}

// Each text is only a fragment of the expected message. The 9001-character destination exceeds
// Linux's 4096-byte path limit.
INSTANTIATE_TEST_SUITE_P(
    Refused, CopyRefused,
    ::testing::Values(RefusedCase{"NoArrow", "$SRC $DST", "'>'"},
                      RefusedCase{"MissingSource", "$SRC.gone>$DST", "No such file"},
                      RefusedCase{"SourceIsADirectory", "/tmp>$DST", "Is a directory"},
                      RefusedCase{"DestinationDirectoryMissing", "$SRC>$DST/sub/file",
                                  "No such file"},
                      RefusedCase{"PathsTooLong", "$SRC>/" + std::string(9000, 'x'), "too long"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// Stands apart from the cases above because those always pass a second argument.
TEST_F(CopyMode, CopySwitchAloneIsRefused) {
    RunResult run = RunMaintain({"/copy"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("'>'"), std::string::npos) << run.err;
}

}  // namespace
