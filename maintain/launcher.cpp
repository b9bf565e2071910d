/*
 * Builds the path of the installer or uninstaller from the launcher's directory and starts it as a
 * detached process. The installer has a fixed name, while the uninstaller is searched by its
 * prefix. A path that does not fit, a missing program or a failed start ends in one message box
 * and the result 0.
 */
#include "launcher.h"

#include <QProcess>

#include "mhdebug.h"
#include "mhmsgbox.h"
#include "mhpath.h"
#include "mhstr.h"
#include "texts.h"

namespace maintain {
namespace {

constexpr char INSTALL_NAME[] = "install";
constexpr char UNINSTALL_PREFIX[] = "unins";
constexpr char REFUSED_UNINSTALLER[] = "uninstall";

// Its 0 is also the callers' failure result, so they can return it directly.
int Fail(const char* text) {
    mh::ShowMessage(TEXT_UNINSTALL_CAPTION, text, mh::MessageIcon::Error);
    return 0;
}

// Started directly (no shell), in the launcher's own working directory.
int Start(const char* path, const QStringList& arguments) {
    return QProcess::startDetached(QString::fromLocal8Bit(path), arguments) ? 1 : 0;
}

}  // namespace

int StartInstaller(const char* directory, const QStringList& arguments) {
    if (!MH_CHECK(directory)) return 0;
    char path[mh::PATH_SIZE];
    int fits =
        mh::StrCopy(path, directory, sizeof path) && mh::StrAppend(path, INSTALL_NAME, sizeof path);
    mh::DebugPrint("RunString: %s\n", path);
    if (!fits || !mh::FileExists(path)) return Fail(TEXT_NO_INSTALLER);
    if (!Start(path, arguments)) return Fail(TEXT_INSTALLER_NOT_STARTED);
    return 1;
}

int StartUninstaller(const char* directory) {
    if (!MH_CHECK(directory)) return 0;
    char pattern[mh::PATH_SIZE];
    // Only the debug line uses this pattern, so a cut text here does not affect the search, which
    // takes the directory and the prefix themselves.
    mh::StrCopy(pattern, directory, sizeof pattern);
    mh::StrAppend(pattern, UNINSTALL_PREFIX, sizeof pattern);
    mh::StrAppend(pattern, "*", sizeof pattern);
    mh::DebugPrint("FilePath: %s\n", pattern);

    char name[mh::PATH_SIZE];
    // "uninstall" itself begins with the prefix, so the search can return it. The whole name is
    // compared, so "unins000" passes.
    if (!mh::FindFirstFile(directory, UNINSTALL_PREFIX, name, sizeof name) ||
        mh::StrCompareNoCase(name, REFUSED_UNINSTALLER) == 0) {
        return Fail(TEXT_NO_UNINSTALLER);
    }
    char path[mh::PATH_SIZE];
    if (!mh::StrCopy(path, directory, sizeof path) || !mh::StrAppend(path, name, sizeof path)) {
        return Fail(TEXT_NO_UNINSTALLER);
    }
    mh::DebugPrint("RunString: %s\n", path);
    if (!Start(path, {QStringLiteral("/SP-"), QStringLiteral("/SILENT")})) {
        return Fail(TEXT_UNINSTALLER_NOT_STARTED);
    }
    return 1;
}

}  // namespace maintain
