// Shared pieces of the maintain tests: a temporary directory, a message-box
// presenter that records instead of showing, and running a program.
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "winhelpr.h"

namespace testing_support {

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // The directory with a trailing '/'.
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

struct ShownMessage {
    std::string caption;
    std::string text;
    unsigned flags;  // UI_MB_*
};

// Installed for its lifetime: every box is recorded and answered at once.
class RecordingPresenter : public UiPresenter {
public:
    RecordingPresenter();
    ~RecordingPresenter() override;
    int MessageBox(QWidget* owner, const char* caption, const char* text,
                   unsigned flags) override;
    int ChooseFile(QWidget*, int, const char*, const char*, const char*, const char*, unsigned,
                   std::string*) override {
        return 0;
    }
    int ChooseFolder(QWidget*, const char*, const char*, std::string*) override { return 0; }
    std::vector<ShownMessage> shown;
};

void WriteFile(const std::string& path, const std::string& content, int mode = 0644);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
// Waits up to timeoutMs for path to appear.
bool WaitForFile(const std::string& path, int timeoutMs = 10000);

struct RunResult {
    int exitCode = -1;
    bool crashed = false;
    std::string out;
    std::string err;
};

// Runs program with arguments and waits for it; environment changes: each
// "NAME=value" sets, a bare "NAME" removes.
RunResult Run(const QString& program, const QStringList& arguments,
              const std::vector<std::string>& environment = {});

}  // namespace testing_support
