// Starting the installer programs that lie beside the launcher. Both are
// started detached with their arguments; the launcher does not wait.
#pragma once

#include <QStringList>

namespace maintain {

// Starts "install" in directory (ending in '/') with arguments. 1 when it
// was started; otherwise the "Uninstall" box says why and the result is 0.
int StartInstaller(const char* directory, const QStringList& arguments);

// Starts the first file of directory whose name begins with "unins" with
// "/SP-" "/SILENT"; a file named "uninstall" (any case) is refused. 1 when
// it was started; otherwise the "Uninstall" box says why and the result is 0.
int StartUninstaller(const char* directory);

}  // namespace maintain
