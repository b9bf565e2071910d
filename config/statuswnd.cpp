/*
 * Keeps at most one status dialog, with the last formatted text in a shared buffer. ShowStatus
 * formats the text, hands it to the dialog with a tick count, then shows, centres and paints it.
 * The dialog's own timer counts down and ends in HideStatus, as do closing and rejecting it.
 * Before CreateStatusWindow a message is recorded but not shown.
 */
#include "statuswnd.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <cstdarg>

#include "basalt.h"
#include "winhelpr.h"

namespace {

constexpr int STATUS_WIDTH = 412;
constexpr int STATUS_HEIGHT = 77;
constexpr int STATUS_TEXT_ID = 2000;
constexpr int STATUS_TEXT_SIZE = 511;

class StatusDialog : public QDialog {
public:
    StatusDialog() : QDialog(nullptr) {
        // A caption without system menu or close box; always on top, never
        // taking the focus from the main window.
        setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowStaysOnTopHint);
        setAttribute(Qt::WA_ShowWithoutActivating);
        QFont font(QStringLiteral("Liberation Sans"));
        font.setStyleHint(QFont::SansSerif);
        font.setPixelSize(14);
        font.setWeight(QFont::Light);  // weight 200
        text_ = new QLabel(this);
        text_->setObjectName(QStringLiteral("item%1").arg(STATUS_TEXT_ID));
        text_->setTextFormat(Qt::PlainText);
        text_->setWordWrap(true);
        text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        text_->setFont(font);
        setFixedSize(STATUS_WIDTH, STATUS_HEIGHT);
        text_->setGeometry(4, 4, STATUS_WIDTH - 8, 44);
        connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
        // Runs from construction on and is not restarted by a new message, so a message's first
        // tick can come in less than a second.
        timer_.start(1000);
    }
    void SetMessage(int countdown, const QString& caption, const QString& text) {
        countdown_ = countdown;
        setWindowTitle(caption);
        text_->setText(text);
    }
    int Countdown() const { return countdown_; }
    void Tick() {
        // A countdown of 0 is never decremented, which is what makes a message sticky.
        if (countdown_ > 0 && --countdown_ == 0 && isVisible()) HideStatus();
    }

protected:
    // Alt+F4 only hides the window.
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        HideStatus();
    }
    // Escape reaches a QDialog here; the base version would also set a result and end the dialog.
    void reject() override { HideStatus(); }

private:
    QLabel* text_;
    QTimer timer_;
    int countdown_ = 0;
};

// A child window of the window it centres over once that is set, so that it stays above it.
QPointer<StatusDialog> g_status;
// Both pointers turn null when Qt destroys their object, such as the dialog along with its parent,
// so the null tests stay valid.
QPointer<QWidget> g_centreOver;
char g_text[STATUS_TEXT_SIZE] = "";

void DeliverPending() {
    // Input is held back, not dropped: it arrives once events are processed without this flag.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace

int CreateStatusWindow(QWidget* centreOver) {
    // A second call replaces the old dialog instead of leaking it.
    CloseStatusWindow();
    g_status = new StatusDialog();
    StatusSetCentreOver(centreOver);
    g_status->hide();
    return 1;
}

// The flags are passed again because setParent without them would embed the dialog in its new
// parent. Reparenting also hides it until the next show.
void StatusSetCentreOver(QWidget* centreOver) {
    g_centreOver = centreOver;
    // Owned by that window: shown over it, never beneath it.
    if (g_status) g_status->setParent(centreOver, g_status->windowFlags());
}

void ShowStatus(int level, const char* caption, const char* format, ...) {
    BASALT_CHECK(caption);
    BASALT_CHECK(format);
    va_list args;
    va_start(args, format);
    // Longer text is cut to 510 bytes and the terminator.
    vsnprintf(g_text, sizeof g_text, format, args);
    va_end(args);
    if (!g_status) return;
    // Level 3 gives 2 ticks; levels 0 and 1 give 0, which never runs out.
    g_status->SetMessage(level > 1 ? level - 1 : 0, QString::fromLocal8Bit(caption),
                         QString::fromLocal8Bit(g_text));
    g_status->setFixedSize(STATUS_WIDTH, STATUS_HEIGHT);
    // Shown first, so that the centring counts the window's frame.
    g_status->show();
    CenterWindow(g_status, g_centreOver.data());
    g_status->raise();
    // Paints at once, since the caller may block before the event loop runs again.
    g_status->repaint();
    DeliverPending();
}

void HideStatus() {
    if (!g_status) return;
    g_status->hide();
    DeliverPending();
}

void CloseStatusWindow() {
    // Deleting null does nothing, and g_status clears itself.
    delete g_status.data();
}

QWidget* StatusWindow() {
    return g_status;
}

const char* StatusText() {
    return g_text;
}

int StatusCountdown() {
    return g_status ? g_status->Countdown() : 0;
}
