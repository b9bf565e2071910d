// The program's unattended modes, run as a program: switches found anywhere
// in any case, carried out in their fixed order whatever the order on the
// command line, silently and with exit code 0; without a mode the program
// without a display says so instead of opening its window.
#include <gtest/gtest.h>

#include <QByteArray>
#include <filesystem>
#include <string>
#include <vector>

#include "../../platform/metabase.h"
#include "../../platform/sysroot.h"
#include "support.h"

namespace {

using config_test::kEntry;
using config_test::kFilters;
using config_test::MetabaseHas;
using config_test::MetabaseValue;
namespace mb = platform::metabase;

class SwitchesTest : public config_test::ConfigTest {
protected:
    void SetUp() override {
        ConfigTest::SetUp();
        // The program in a directory of its own: the filter is expected beside it.
        std::filesystem::create_directory(Path("program"));
        program_ = Path("program/tarvexcfg");
        std::filesystem::copy_file(TARVEXCFG_PROGRAM, program_);
    }

    config_test::ProgramRun Run(const std::vector<std::string>& arguments) {
        std::vector<std::string> line{program_};
        line.insert(line.end(), arguments.begin(), arguments.end());
        return config_test::RunProgram(line, dir_);
    }

    std::string program_;
};

struct SwitchCase {
    const char* name;
    std::vector<std::string> arguments;
    bool entryAfter;
    const char* orderAfter;  // from "A"
};

const SwitchCase kSwitches[] = {
    {"SetupEnd", {"-MetaSetupEnd"}, true, "A,Tarvex"},
    {"SetupStart", {"-MetaSetupStart"}, true, "Tarvex,A"},
    {"LowerCase", {"-metasetupend"}, true, "A,Tarvex"},
    {"LettersFollow", {"-MetaSetupEndNow"}, true, "A,Tarvex"},
    {"InsideOtherText", {"x-METASETUPSTARTx"}, true, "Tarvex,A"},
    {"StartBeforeEnd", {"-MetaSetupEnd", "-MetaSetupStart"}, true, "Tarvex,A"},
    {"RemoveWrittenFirstStillComesLast", {"-MetaRemove", "-MetaSetupEnd"}, false, "A"},
    {"NoBlankBetween", {"-MetaRemove-MetaSetupStart"}, false, "A"},
    {"SetupWithoutPositionTouchesNothing", {"-MetaSetup"}, false, "A"},
    {"RemoveWithNothingRegistered", {"-metaremove"}, false, "A"},
};

TEST_F(SwitchesTest, ModesRunInTheirFixedOrderSilently) {
    const std::string filterPath = std::filesystem::path(Path("program/tarvex.so")).string();
    for (const SwitchCase& c : kSwitches) {
        SCOPED_TRACE(c.name);
        std::remove(mb::StorePath().c_str());
        ASSERT_EQ(mb::SetString(kFilters, "FilterLoadOrder", "A"), mb::kOk);
        config_test::ProgramRun run = Run(c.arguments);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(MetabaseHas(kEntry), c.entryAfter);
        if (c.entryAfter) {
            EXPECT_EQ(MetabaseValue(kEntry, "FilterPath"), filterPath);
        }
        EXPECT_EQ(MetabaseValue(kFilters, "FilterLoadOrder"), c.orderAfter);
    }
    // The modes write no debug log, whatever the debug switches say.
    config_test::ProgramRun run = Run({"-debug", "-MetaSetupEnd"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(Path("program/debug.log")));
}

TEST_F(SwitchesTest, FailuresAreNotReported) {
    // A restart of a web service that is not registered, a store that cannot be read.
    ASSERT_TRUE(platform::WriteFileAtomic(mb::StorePath(), "not a store\n"));
    config_test::ProgramRun run = Run({"-MetaSetupStart", "-MetaRemove", "-ServerRestart"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out + run.err, "");
}

TEST_F(SwitchesTest, WithoutAModeAndWithoutADisplayTheProgramSaysSo) {
    // Qt would abort without a display; the program ends with a message instead.
    std::string platform = qgetenv("QT_QPA_PLATFORM").toStdString();
    std::string display = qgetenv("DISPLAY").toStdString();
    std::string wayland = qgetenv("WAYLAND_DISPLAY").toStdString();
    qunsetenv("QT_QPA_PLATFORM");
    qunsetenv("WAYLAND_DISPLAY");
    for (const char* unreachable : {"", ":97"}) {
        qputenv("DISPLAY", unreachable);
        config_test::ProgramRun run = Run({"-debug", "-Meta"});
        EXPECT_EQ(run.exitCode, 1) << unreachable;
        EXPECT_EQ(run.err,
                  "Tarvex Config: no display to show the configuration window on (DISPLAY and "
                  "WAYLAND_DISPLAY are not set or do not answer)\n");
        EXPECT_FALSE(MetabaseHas(kEntry));
    }
    qputenv("QT_QPA_PLATFORM", platform.c_str());
    qputenv("DISPLAY", display.c_str());
    qputenv("WAYLAND_DISPLAY", wayland.c_str());
    if (display.empty()) qunsetenv("DISPLAY");
    if (wayland.empty()) qunsetenv("WAYLAND_DISPLAY");
}

TEST_F(SwitchesTest, DamagedProgramFileIsRefused) {
    // The build stamps the program with the CRC-32 of its file; a byte more is found.
    std::string bytes = basalt_test::ReadFile(program_) + "X";
    std::filesystem::remove(program_);
    ASSERT_TRUE(platform::WriteFileAtomic(program_, bytes));
    std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
    config_test::ProgramRun run = Run({"-debug"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "Tarvex Config: the program file is damaged; install Tarvex again\n");
    EXPECT_NE(basalt_test::ReadFile(Path("program/debug.log")).find("Self-check: "),
              std::string::npos);
    // The unattended modes come before the check and still run.
    run = Run({"-MetaSetupEnd"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(MetabaseHas(kEntry));
}

}  // namespace
