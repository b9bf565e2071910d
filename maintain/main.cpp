// maintain: offers Modify, Repair and Remove of the installation by starting
// the installer or the uninstaller beside it; "/copy" copies one file for the
// installer without any window.
#include <QApplication>

#include "copymode.h"
#include "maintdlg.h"
#include "mhdebug.h"
#include "mhmemory.h"
#include "mhpath.h"

int main(int argc, char** argv) {
    mh::DebugSetOutput(mh::DEBUG_SINK_STDOUT, nullptr);
    mh::MemInit();

    // Decided before any window system is touched: "/copy" runs where there
    // is no display at all.
    std::string commandLine = maintain::CommandLine(argc, argv);
    if (maintain::IsCopyCommand(commandLine.c_str())) {
        int code = maintain::RunCopyMode(commandLine.c_str());
        mh::DebugClose();
        return code;
    }

    {
        QApplication application(argc, argv);
        char directory[mh::PATH_SIZE];
        if (!mh::ModuleDirectory(directory, sizeof directory)) directory[0] = '\0';
        maintain::MaintenanceDialog dialog(QString::fromLocal8Bit(directory));
        dialog.exec();
        mh::MemReport();
    }
    mh::DebugClose();
    return maintain::EXIT_DONE;
}
