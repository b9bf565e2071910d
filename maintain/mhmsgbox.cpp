#include "mhmsgbox.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstring>

namespace mh {
namespace {

class DefaultPresenter : public MessagePresenter {
public:
    void Show(const char* caption, const char* text, MessageIcon icon, unsigned options) override {
        // Widgets exist only under a QApplication; "/copy" mode and plain
        // QCoreApplication programs report on standard error instead.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
            size_t length = std::strlen(text);
            bool hasLineEnd = length > 0 && text[length - 1] == '\n';
            std::fprintf(stderr, "%s: %s%s", caption, text, hasLineEnd ? "" : "\n");
            return;
        }
        QMessageBox box(ToQtIcon(icon), QString::fromLocal8Bit(caption),
                        QString::fromLocal8Bit(text), QMessageBox::Ok,
                        QApplication::activeWindow());
        if (options & MESSAGE_TASK_MODAL) {
            box.setWindowModality(Qt::ApplicationModal);
            box.setWindowFlag(Qt::WindowStaysOnTopHint);
        }
        box.exec();
    }

private:
    static QMessageBox::Icon ToQtIcon(MessageIcon icon) {
        switch (icon) {
            case MessageIcon::Error:
                return QMessageBox::Critical;
            case MessageIcon::Warning:
                return QMessageBox::Warning;
            case MessageIcon::Information:
                break;
        }
        return QMessageBox::Information;
    }
};

DefaultPresenter g_defaultPresenter;
MessagePresenter* g_presenter = &g_defaultPresenter;

}  // namespace

void SetMessagePresenter(MessagePresenter* presenter) {
    g_presenter = presenter ? presenter : &g_defaultPresenter;
}

void ShowMessage(const char* caption, const char* text, MessageIcon icon, unsigned options) {
    g_presenter->Show(caption ? caption : "", text ? text : "", icon, options);
}

}  // namespace mh
