// maintain's message boxes. Every box of the program goes through one
// presenter: by default a Qt message box when a QApplication runs, and the
// process's standard error otherwise ("/copy" mode has no window). Tests
// install a presenter of their own to see and answer the boxes.
#pragma once

namespace mh {

enum class MessageIcon { Error, Warning, Information };

// Box options: MESSAGE_TASK_MODAL blocks every window of the program and
// comes to the foreground (the "Debug" reports use it).
enum : unsigned { MESSAGE_TASK_MODAL = 0x1 };

class MessagePresenter {
public:
    virtual ~MessagePresenter() = default;
    virtual void Show(const char* caption, const char* text, MessageIcon icon,
                      unsigned options) = 0;
};

// Installs presenter for every later box; NULL restores the default. The
// presenter stays owned by the caller.
void SetMessagePresenter(MessagePresenter* presenter);

void ShowMessage(const char* caption, const char* text, MessageIcon icon, unsigned options = 0);

}  // namespace mh
