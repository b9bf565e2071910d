/*
 * Plays the user's part in the window tests, so that they run without anyone at the screen.
 * Message boxes and file dialogs go to a presenter that records them and answers from values the
 * test has set, and opened addresses go to a catcher. The fixture makes a new program directory
 * for each test, opens the main window on it, drives its controls by id and closes it again on
 * teardown.
 */
#include "window_support.h"

#include <QDesktopServices>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mainwnd.h"
#include "statuswnd.h"

namespace config_test {

ScriptedPresenter::ScriptedPresenter() {
    UiSetPresenter(this);
}

ScriptedPresenter::~ScriptedPresenter() {
    UiSetPresenter(nullptr);
}

// The box is recorded before it is answered, and only yes/no questions use up answers. With
// answers holding No, an OK box returns OK and leaves No for the next question.
int ScriptedPresenter::MessageBox(QWidget*, const char* caption, const char* text, unsigned flags) {
    boxes.push_back({caption, text, flags});
    if (!(flags & UI_MB_YESNO)) return UI_ID_OK;
    if (answers.empty()) return UI_ID_YES;
    int answer = answers.front();
    answers.pop_front();
    return answer;
}

// An empty chosen still overwrites *path and returns 0, which stands for a cancelled dialog.
int ScriptedPresenter::ChooseFile(QWidget*, int, const char* title, const char*, const char*,
                                  const char*, unsigned, std::string* path) {
    dialogTitles.push_back(title);
    *path = chosen;
    return !chosen.empty();
}

int ScriptedPresenter::ChooseFolder(QWidget*, const char* title, const char*, std::string* path) {
    dialogTitles.push_back(title);
    *path = chosen;
    return !chosen.empty();
}

UrlCatcher::UrlCatcher(const char* scheme) : scheme_(QString::fromLatin1(scheme)) {
    // Qt calls the slot by this name at run time, so renaming Open in the class needs the same
    // change here.
    QDesktopServices::setUrlHandler(scheme_, this, "Open");
}

UrlCatcher::~UrlCatcher() {
    QDesktopServices::unsetUrlHandler(scheme_);
}

void WindowTest::SetUp() {
    ConfigTest::SetUp();
    programDir_ = Path("program") + "/";
    std::filesystem::create_directories(programDir_);
    CreateStatusWindow(nullptr);
    // An earlier test's window close asked the application to quit; a short
    // run of its loop takes that back, so that modal dialogs' loops run.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

void WindowTest::TearDown() {
    Close();
    CloseStatusWindow();
    ConfigTest::TearDown();
}

QWidget* WindowTest::Open() {
    window_ = CreateMainWindow(programDir_.c_str());
    QApplication::processEvents();
    return window_;
}

void WindowTest::Close() {
    if (!MainWindowHandle()) return;
    // Clearing the modified mark first keeps the exit command from asking about unsaved changes.
    SetConfigModified(0);
    HandleMainCommand(MainWindowHandle(), ID_MAIN_EXIT);
    // Carries out deletions posted with deleteLater now, without waiting for an event loop to run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    window_ = nullptr;
}

QWidget* WindowTest::Page(int index) {
    return PageWindow(index);
}

void WindowTest::WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The bytes come back unconverted; a file that cannot be opened gives an empty string.
std::string WindowTest::ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string WindowTest::Title() {
    return window_ ? window_->windowTitle().toStdString() : "";
}

int WindowTest::SaveEnabled() {
    return DialogItem(window_, ID_MAIN_SAVE)->isEnabled();
}

void WindowTest::Click(QWidget* dialog, int id) {
    auto* button = qobject_cast<QAbstractButton*>(DialogItem(dialog, id));
    // A failed assertion returns from Click only; the calling test goes on.
    ASSERT_NE(button, nullptr) << id;
    button->click();
    QApplication::processEvents();
}

void WindowTest::Screenshot(QWidget* widget, const std::string& name) {
    QDir().mkpath(QStringLiteral(CONFIG_SCREENSHOT_DIR));
    QString path =
        QStringLiteral(CONFIG_SCREENSHOT_DIR "/%1.png").arg(QString::fromStdString(name));
    EXPECT_TRUE(widget->grab().save(path)) << path.toStdString();
}

}  // namespace config_test
