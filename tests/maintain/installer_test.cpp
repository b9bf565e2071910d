// The installer programs against a temporary installation directory and a
// temporary system root: what install lays down and registers, what a
// repair restores, and that unins000 takes away exactly what was installed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "support.h"

namespace {

using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::RunResult;
using testing_support::WriteFile;

// Stands in for w3svc and tarvexcfg: records how it was called.
constexpr char RECORDER[] = "#!/bin/sh\necho \"$0 $*\" >> \"$TARVEX_SYSTEM_ROOT/calls\"\n";

// Three places under one temporary directory: stage holds the programs to install from, prefix is
// where they go, and root stands for the system, reached through TARVEX_SYSTEM_ROOT.
class Installer : public ::testing::Test {
protected:
    void SetUp() override {
        // Only stage and root are made here. prefix and its parent "opt" are left out, so install
        // has to create both.
        ASSERT_EQ(mkdir(stage.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
        for (const char* script : {"install", "unins000"}) {
            ASSERT_TRUE(QFile::copy(QStringLiteral(MAINTAIN_INSTALLER_DIR "/") + script,
                                    QString::fromStdString(stage + script)));
        }
    }
    // mbutil is the real program and the two registration programs are recorders. Everything else
    // is a text naming itself, so a copy can be recognised; its mode 0644 means that an executable
    // copy under prefix got its mode from install.
    void Stage(std::initializer_list<const char*> programs) {
        for (std::string name : programs) {
            if (name == "mbutil") {
                // A failed ASSERT leaves only this function; the calling test goes on.
                ASSERT_TRUE(QFile::copy(MAINTAIN_MBUTIL, QString::fromStdString(stage + name)));
            } else if (name == "w3svc" || name == "tarvexcfg") {
                WriteFile(stage + name, RECORDER, 0755);
            } else {
                WriteFile(stage + name, "staged " + name + "\n", 0644);
            }
        }
    }
    RunResult RunScript(const std::string& path, QStringList arguments) {
        // Bash is given the script's path, so the scripts need no execute permission of their own.
        return testing_support::Run(QStringLiteral("/bin/bash"),
                                    QStringList{QString::fromStdString(path)} + arguments,
                                    {"TARVEX_SYSTEM_ROOT=" + root, "TARVEX_PREFIX", "TARVEX_STAGE",
                                     "TARVEX_W3SVC_OPTIONS"});
    }
    RunResult Install(QStringList arguments = {"/SP-", "/SILENT"}) {
        return RunScript(stage + "install",
                         QStringList{"--prefix", QString::fromStdString(prefix)} + arguments);
    }
    // Runs the build's own mbutil on the same root, so it can still read the settings after the
    // installed copy has been removed.
    RunResult Mbutil(QStringList arguments) {
        return testing_support::Run(MAINTAIN_MBUTIL, arguments, {"TARVEX_SYSTEM_ROOT=" + root});
    }
    std::string Calls() { return ReadFile(root + "/calls"); }
    // Sorted by name and limited to files, so expected lists must be written in that order and
    // directories do not show up.
    QStringList Installed() {
        return QDir(QString::fromStdString(prefix)).entryList(QDir::Files, QDir::Name);
    }
    // MAINTAIN_MBUTIL is an empty text in a build without mbutil. A test that stages or runs
    // mbutil has to ask here first and skip.
    bool HaveMbutil() { return std::string(MAINTAIN_MBUTIL).size() > 0; }

    testing_support::TempDir dir;
    // These are initialised from dir, which must stay declared above them. stage ends in a slash
    // and takes names directly; prefix and root do not, so "/" is added at each use.
    std::string stage = dir.file("stage/");
    std::string prefix = dir.file("opt/tarvex");
    std::string root = dir.file("root");
};

TEST_F(Installer, InstallsRegistersAndUninstallsEverything) {
    Stage({"w3svc", "tarvex.so", "elmsg.so", "tarvexcfg", "tarvex.htm", "maintain"});
    RunResult run = Install();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");  // /SILENT
    // Ten files: the six staged programs, the two scripts, and the log and manifest that the run
    // itself writes.
    EXPECT_EQ(Installed(),
              (QStringList{"elmsg.so", "install", "install.log", "install.manifest", "maintain",
                           "tarvex.htm", "tarvex.so", "tarvexcfg", "unins000", "w3svc"}));
    struct stat status;
    ASSERT_EQ(stat((prefix + "/maintain").c_str(), &status), 0);
    // The mask drops the file type bits. maintain was staged as 0644, so install has set the
    // execute permission.
    EXPECT_EQ(status.st_mode & 0777, 0755u);
    ASSERT_EQ(stat((prefix + "/tarvex.htm").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);
    EXPECT_EQ(ReadFile(prefix + "/tarvex.so"), "staged tarvex.so\n");
    std::string manifest = ReadFile(prefix + "/install.manifest");
    // The manifest keeps the canonical path of the stage, without a closing slash. A later repair
    // started from the installation depends on it to find the programs again.
    EXPECT_NE(
        manifest.find(
            "\nsource=" + QDir(QString::fromStdString(stage)).canonicalPath().toStdString() + "\n"),
        std::string::npos)
        << manifest;
    EXPECT_NE(
        manifest.find("file=w3svc\nfile=tarvex.so\nfile=elmsg.so\nfile=tarvexcfg\nfile=tarvex.htm\n"
                      "file=maintain\nfile=install\nfile=unins000\n"),
        std::string::npos)
        << manifest;
    // The installed copies are registered, so the service and the filter
    // entry point into the installation.
    std::string installCalls = prefix + "/w3svc --install --root " + prefix + "/wwwroot\n" +
                               prefix + "/tarvexcfg -MetaSetupEnd\n";
    EXPECT_EQ(Calls(), installCalls);

    run = RunScript(prefix + "/unins000", {"/SP-", "/SILENT"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");
    // The uninstaller adds one call, to tarvexcfg, and none to w3svc. The recorder runs from
    // inside prefix, so the call has to come before the files are deleted.
    EXPECT_EQ(Calls(), installCalls + prefix + "/tarvexcfg -MetaRemove\n");
    EXPECT_FALSE(Exists(prefix));
    EXPECT_TRUE(Exists(stage + "tarvex.so"));
}

TEST_F(Installer, RepairStartedFromTheInstallationRestoresItsPrograms) {
    Stage({"tarvex.so", "maintain"});
    ASSERT_EQ(Install().exitCode, 0);
    // Two kinds of damage: one program is missing and one has the wrong content. Restoring only
    // missing files would leave maintain as it is here.
    ASSERT_EQ(unlink((prefix + "/tarvex.so").c_str()), 0);
    WriteFile(prefix + "/maintain", "damaged");
    // As maintain starts it for Repair: no directory given.
    RunResult run = RunScript(prefix + "/install", {"/SP-", "/SILENT"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(prefix + "/tarvex.so"), "staged tarvex.so\n");
    EXPECT_EQ(ReadFile(prefix + "/maintain"), "staged maintain\n");
    EXPECT_NE(ReadFile(prefix + "/install.log").find("installed tarvex.so"), std::string::npos);
}

TEST_F(Installer, RepairWithoutTheProgramsItCameFromSaysSo) {
    Stage({"tarvex.so", "maintain"});
    ASSERT_EQ(Install().exitCode, 0);
    // The manifest now names a source that is gone, so the missing program cannot be restored. The
    // run must fail and name it, but keep the programs that are still there.
    ASSERT_TRUE(QDir(QString::fromStdString(stage)).removeRecursively());
    ASSERT_EQ(unlink((prefix + "/tarvex.so").c_str()), 0);
    RunResult run = RunScript(prefix + "/install", {"/SP-", "/SILENT"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("not there any more"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("tarvex.so is missing"), std::string::npos) << run.err;
    EXPECT_TRUE(Exists(prefix + "/maintain"));
}

TEST_F(Installer, ModifyWithoutTarvexcfgRegistersTheFilterWithMbutil) {
    if (!HaveMbutil()) GTEST_SKIP() << "mbutil is not part of this build";
    Stage({"tarvex.so", "mbutil", "maintain"});
    // Another filter is registered first, so that the load order has a name that installing must
    // keep and uninstalling must leave behind.
    ASSERT_EQ(Mbutil({"set", "W3SVC/Filters", "FilterLoadOrder", "Other"}).exitCode, 0);

    // Twice: a second run (Modify) must not add the name again.
    for (int run = 0; run < 2; ++run) {
        // The first run passes no further arguments, the second passes /SP- as the dialog does for
        // Modify.
        RunResult result = Install(run == 0 ? QStringList{} : QStringList{"/SP-"});
        EXPECT_EQ(result.exitCode, 0) << result.err;
    }
    EXPECT_EQ(Mbutil({"get", "W3SVC/Filters/Tarvex", "FilterPath"}).out, prefix + "/tarvex.so\n");
    EXPECT_EQ(Mbutil({"get", "W3SVC/Filters", "FilterLoadOrder"}).out, "Other,Tarvex\n");

    RunResult run = RunScript(prefix + "/unins000", {"/SILENT"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(Mbutil({"get", "W3SVC/Filters/Tarvex"}).exitCode, 0);
    EXPECT_EQ(Mbutil({"get", "W3SVC/Filters", "FilterLoadOrder"}).out, "Other\n");
    EXPECT_FALSE(Exists(prefix));
}

TEST_F(Installer, UninstallLeavesAnEntryOfAnotherInstallation) {
    if (!HaveMbutil()) GTEST_SKIP() << "mbutil is not part of this build";
    Stage({"tarvex.so", "mbutil"});
    ASSERT_EQ(Install().exitCode, 0);
    // After the installation the entry is pointed at another path. The uninstaller may remove only
    // an entry that leads to its own directory, so this one must survive.
    ASSERT_EQ(
        Mbutil({"set", "W3SVC/Filters/Tarvex", "FilterPath", "/elsewhere/tarvex.so"}).exitCode, 0);
    EXPECT_EQ(RunScript(prefix + "/unins000", {"/SILENT"}).exitCode, 0);
    EXPECT_EQ(Mbutil({"get", "W3SVC/Filters/Tarvex", "FilterPath"}).out, "/elsewhere/tarvex.so\n");
}

TEST_F(Installer, StageWithoutServerOrRegistrationToolsStillInstalls) {
    Stage({"tarvex.so"});
    // The empty braces pass an empty list and not the default arguments, so the run is not silent
    // and its notice about the filter can be read.
    RunResult run = Install({});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("the filter is not registered"), std::string::npos) << run.out;
    // No recorder was staged, so the file of calls must not even exist.
    EXPECT_FALSE(Exists(root + "/calls"));
    EXPECT_EQ(Installed(),
              (QStringList{"install", "install.log", "install.manifest", "tarvex.so", "unins000"}));
}

TEST_F(Installer, UninstallKeepsWhatItDidNotInstall) {
    Stage({"tarvex.so", "maintain"});
    ASSERT_EQ(Install().exitCode, 0);
    // This file is not in the manifest, so it must stay, and the directory with it.
    WriteFile(prefix + "/tarvex.cfg", "CompressorLevel 6\n");
    RunResult run = RunScript(prefix + "/unins000", {"/SP-", "/SILENT"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Installed(), QStringList{"tarvex.cfg"});
}

TEST_F(Installer, UninstallRefusesADirectoryWithoutManifest) {
    ASSERT_EQ(QDir().mkpath(QString::fromStdString(prefix)), true);
    WriteFile(prefix + "/w3svc", "not ours");
    // The script runs from the stage, since nothing was installed here. Without a manifest it
    // cannot know which files are its own, so it must stop before deleting w3svc.
    RunResult run = RunScript(stage + "unins000", {"--prefix", QString::fromStdString(prefix)});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("install.manifest"), std::string::npos) << run.err;
    EXPECT_EQ(Installed(), QStringList{"w3svc"});
}

TEST_F(Installer, DamagedManifestCannotReachOutsideTheInstallation) {
    Stage({"tarvex.so"});
    ASSERT_EQ(Install().exitCode, 0);
    WriteFile(dir.file("precious"), "keep");
    std::string manifest = ReadFile(prefix + "/install.manifest");
    // From opt/tarvex, "../../precious" leads to the file written above, and ".." to the parent
    // directory. Such entries are passed over and not treated as a failure: the exit code is still
    // 0.
    WriteFile(prefix + "/install.manifest", manifest + "file=../../precious\nfile=..\n");
    EXPECT_EQ(RunScript(prefix + "/unins000", {"/SILENT"}).exitCode, 0);
    EXPECT_EQ(ReadFile(dir.file("precious")), "keep");
}

TEST_F(Installer, UnusableDirectoryAndUnknownArgumentsAreRefused) {
    Stage({"tarvex.so"});
    // A plain file in the middle of the path makes the directory impossible to create, whatever
    // rights the test runs with.
    WriteFile(dir.file("plainfile"), "");
    RunResult run = RunScript(stage + "install",
                              {"--prefix", QString::fromStdString(dir.file("plainfile/sub"))});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("cannot write"), std::string::npos) << run.err;
    // An unknown argument gives 2, apart from the 1 of a failed run, and must be caught before a
    // program is copied.
    EXPECT_EQ(Install({"/BOGUS"}).exitCode, 2);
    EXPECT_FALSE(Exists(prefix + "/tarvex.so"));
}

}  // namespace
