#include "mhmsgbox.h"

#include <QApplication>
#include <cstdio>
#include <cstring>

#include "winhelpr.h"

namespace mh {

void ShowMessage(const char* caption, const char* text, MessageIcon icon, unsigned options) {
    caption = caption ? caption : "";
    text = text ? text : "";
    // Widgets exist only under a QApplication; "/copy" mode and plain
    // QCoreApplication programs report on standard error instead.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        size_t length = std::strlen(text);
        bool hasLineEnd = length > 0 && text[length - 1] == '\n';
        std::fprintf(stderr, "%s: %s%s", caption, text, hasLineEnd ? "" : "\n");
        return;
    }
    unsigned flags = icon == MessageIcon::Error     ? UI_MB_ICONERROR
                     : icon == MessageIcon::Warning ? UI_MB_ICONWARNING
                                                    : UI_MB_ICONINFORMATION;
    if (options & MESSAGE_TASK_MODAL) flags |= UI_MB_TASKMODAL;
    MessageBoxShow(QApplication::activeWindow(), caption, text, flags);
}

}  // namespace mh
