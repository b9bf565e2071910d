// maintain's message boxes. A box goes through the presenter of the Basalt
// window helpers (BASALT/ui/winhelpr.h: a Qt message box, or what a test
// installs) when a QApplication runs, and to the process's standard error
// otherwise ("/copy" mode has no window).
#pragma once

namespace mh {

enum class MessageIcon { Error, Warning, Information };

// Box options: MESSAGE_TASK_MODAL blocks every window of the program and
// comes to the foreground (the "Debug" reports use it).
enum : unsigned { MESSAGE_TASK_MODAL = 0x1 };

void ShowMessage(const char* caption, const char* text, MessageIcon icon, unsigned options = 0);

}  // namespace mh
