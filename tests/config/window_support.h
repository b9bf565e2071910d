// Helpers of the window tests: a presenter that answers message boxes and
// file dialogs from a script, and a fixture that opens the main window on a
// program directory of the test's own.
#pragma once

#include <QObject>
#include <QUrl>
#include <deque>
#include <string>
#include <vector>

#include "support.h"
#include "winhelpr.h"

class QWidget;

namespace config_test {

struct ShownBox {
    std::string caption;
    std::string text;
    unsigned flags;
};

class ScriptedPresenter : public UiPresenter {
public:
    ScriptedPresenter();
    ~ScriptedPresenter() override;
    int MessageBox(QWidget* owner, const char* caption, const char* text, unsigned flags) override;
    int ChooseFile(QWidget* owner, int save, const char* title, const char* directory,
                   const char* filter, const char* defaultExt, unsigned flags,
                   std::string* path) override;
    int ChooseFolder(QWidget* owner, const char* title, const char* startPath,
                     std::string* path) override;
    // Answers of the next yes/no questions, in order; Yes once they run out.
    std::deque<int> answers;
    // The path the next file dialog or folder browser returns ("" cancels).
    std::string chosen;
    std::vector<ShownBox> boxes;
    std::vector<std::string> dialogTitles;
};

// Takes the addresses the program hands the desktop's opener for a scheme,
// for its life, in place of a browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    explicit UrlCatcher(const char* scheme);
    ~UrlCatcher() override;
    std::vector<QUrl> opened;
public slots:
    void Open(const QUrl& url) { opened.push_back(url); }

private:
    QString scheme_;
};

class WindowTest : public ConfigTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Opens the main window on programDir_ (which may hold tarvex.cfg).
    QWidget* Open();
    // Closes it without questions.
    void Close();
    QWidget* Page(int index);
    void WriteConfig(const std::string& text) { WriteText(programDir_ + "tarvex.cfg", text); }
    void WriteText(const std::string& path, const std::string& text);
    std::string ReadText(const std::string& path);
    std::string Title();
    int SaveEnabled();
    void Click(QWidget* dialog, int id);
    // Saves a picture of widget as <name>.png in the screenshot directory.
    void Screenshot(QWidget* widget, const std::string& name);

    std::string programDir_;
    ScriptedPresenter presenter_;
    QWidget* window_ = nullptr;
};

}  // namespace config_test
