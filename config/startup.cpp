#include "startup.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QFont>
#include <QKeyEvent>
#include <QWidget>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "basalt.h"
#include "iissetup.h"
#include "mainwnd.h"
#include "product.h"
#include "selfcheck.h"
#include "statuswnd.h"
#include "winhelpr.h"

namespace {

int HasSwitch(const char* commandLine, const char* name) {
    const char* where = nullptr;
    return StrFindNoCase(commandLine, name, &where);
}

// The library's start as both ways of running need it. The window system's
// controls and object model need no set-up on this platform.
void StartLibrary(DebugFlags flags) {
    CoreInit("debug.log", flags);
    MemInit(MEM_NO_LIMIT, 0);
}

void StopLibrary() {
    MemShutdown();
    CoreShutdown();
}

// The program file against the CRC-32 stamped into it after linking (the
// filter's check of its own library, filter/selfcheck.h). 1 when it matches
// or carries no stamp.
int ProgramFileIntact() {
    std::error_code error;
    std::string program = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (error) {
        DebugPrint("Self-check: the program file cannot be found\n");
        return 0;
    }
    int stamped = 0;
    uint32_t crc = 0;
    int intact = CheckLibraryFile(program.c_str(), &stamped, &crc);
    DebugPrint("Self-check: %s %s\n", program.c_str(),
               !intact   ? "FAILED"
               : stamped ? "passed"
                         : "not stamped");
    return intact;
}

// The program's directory with a trailing '/'.
std::string ProgramDirectory() {
    std::error_code error;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return "./";
    return program.parent_path().string() + "/";
}

// Escape never reaches the main window, where the dialog would take it for
// Exit; message boxes and file dialogs keep it.
class EscapeFilter : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            auto* widget = qobject_cast<QWidget*>(watched);
            QWidget* main = MainWindowHandle();
            if (widget && main && widget->window() == main) return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

// 1 when a local X display's socket accepts a connection.
int XDisplayAnswers(const char* display) {
    // ":N" or ":N.S" is the local socket /tmp/.X11-unix/XN; a host name
    // before the colon is a remote display, left to the window system.
    if (display[0] != ':') return 1;
    int number = std::atoi(display + 1);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/tmp/.X11-unix/X%d", number);
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return 0;
    int answered = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(s);
    return answered;
}

int RunWindow(int argc, char** argv, DebugFlags flags) {
    StartLibrary(flags);
    // The program file is checked before any window is made.
    if (!ProgramFileIntact()) {
        std::fprintf(stderr, "%s: the program file is damaged; install Tarvex again\n",
                     PROGRAM_TITLE);
        StopLibrary();
        return 1;
    }
    int exitCode = 0;
    {
        QApplication application(argc, argv);
        if (!SingleInstanceCheck(PROGRAM_TITLE, PROGRAM_TITLE, 1, 1)) {
            EscapeFilter escape;
            application.installEventFilter(&escape);
            CreateStatusWindow(nullptr);
            DebugPrint("%s Version %s (%s)\n", PROGRAM_TITLE, PROGRAM_VERSION, PROGRAM_BUILD_KIND);
            if (CreateMainWindow(ProgramDirectory().c_str())) exitCode = application.exec();
            CloseStatusWindow();
            SingleInstanceRelease();
        }
    }
    StopLibrary();
    if (exitCode == 0) DebugPrint("Successful Exit...\n");
    return exitCode;
}

}  // namespace

int RunCommandLineModes(const char* commandLine, const char* filterName, const char* filterFile) {
    BASALT_CHECK(commandLine);
    BASALT_CHECK(filterName);
    BASALT_CHECK(filterFile);
    if (!HasSwitch(commandLine, "-MetaSetup") && !HasSwitch(commandLine, "-MetaRemove") &&
        !HasSwitch(commandLine, "-ServerRestart")) {
        return 0;
    }
    // No debug output in these modes: the debug switches are not read.
    StartLibrary(0);
    // Always this order, whatever the order on the command line: a line with
    // both adds the filter and then removes it. Results are not reported.
    if (HasSwitch(commandLine, "-MetaSetupStart")) {
        AddFilterToMetabase(filterName, filterFile, FILTER_POSITION_START);
    }
    if (HasSwitch(commandLine, "-MetaSetupEnd")) {
        AddFilterToMetabase(filterName, filterFile, FILTER_POSITION_END);
    }
    if (HasSwitch(commandLine, "-MetaRemove")) RemoveFilterFromMetabase(filterName);
    if (HasSwitch(commandLine, "-ServerRestart")) RestartWebServer();
    StopLibrary();
    return 1;
}

std::string JoinCommandLine(int argc, char** argv) {
    std::string commandLine;
    for (int i = 1; i < argc; i++) {
        if (i > 1) commandLine += ' ';
        commandLine += argv[i];
    }
    return commandLine;
}

int DisplayAvailable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && platform[0]) return 1;
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && wayland[0]) return 1;
    const char* display = std::getenv("DISPLAY");
    return display && display[0] && XDisplayAnswers(display);
}

int ProgramEntry(int argc, char** argv) {
    std::string commandLine = JoinCommandLine(argc, argv);
    if (RunCommandLineModes(commandLine.c_str(), FILTER_NAME, FILTER_FILE)) return 0;
    // Checked before Qt is started: without a display it would abort.
    if (!DisplayAvailable()) {
        std::fprintf(stderr,
                     "%s: no display to show the configuration window on (DISPLAY and "
                     "WAYLAND_DISPLAY are not set or do not answer)\n",
                     PROGRAM_TITLE);
        return 1;
    }
    return RunWindow(argc, argv, ParseDebugSwitches(commandLine.c_str()));
}
