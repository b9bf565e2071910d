#include "support.h"

#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testing_support {

TempDir::TempDir() {
    std::string pattern = QDir::tempPath().toStdString() + "/maintain-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const char* made = mkdtemp(buffer.data());
    path_ = made ? std::string(made) + "/" : std::string();
}

TempDir::~TempDir() {
    // An empty path_ means mkdtemp failed; QDir would take it as the current directory and delete
    // that.
    if (!path_.empty()) QDir(QString::fromStdString(path_)).removeRecursively();
}

RecordingPresenter::RecordingPresenter() {
    UiSetPresenter(this);
}

RecordingPresenter::~RecordingPresenter() {
    // Clears the presenter instead of restoring an earlier one, so two lifetimes must not overlap.
    UiSetPresenter(nullptr);
}

int RecordingPresenter::MessageBox(QWidget*, const char* caption, const char* text,
                                  unsigned flags) {
    shown.push_back({caption, text, flags});
    return UI_ID_OK;
}

void WriteFile(const std::string& path, const std::string& content, int mode) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    // The temporary stream has closed by now, and chmod sets the mode regardless of the umask.
    chmod(path.c_str(), static_cast<mode_t>(mode));
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool Exists(const std::string& path) {
    struct stat status;
    // lstat does not follow links, so a dangling symlink counts as existing.
    return lstat(path.c_str(), &status) == 0;
}

bool WaitForFile(const std::string& path, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!Exists(path)) {
        if (timer.elapsed() > timeoutMs) return false;
        QThread::msleep(20);
    }
    return true;
}

RunResult Run(const QString& program, const QStringList& arguments,
              const std::vector<std::string>& environment) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const std::string& change : environment) {
        // Only the first '=' splits: "A=b=c" sets A to "b=c", and "A=" sets it empty.
        size_t equals = change.find('=');
        if (equals == std::string::npos) {
            env.remove(QString::fromStdString(change));
        } else {
            env.insert(QString::fromStdString(change.substr(0, equals)),
                       QString::fromStdString(change.substr(equals + 1)));
        }
    }
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    RunResult result;
    if (!process.waitForStarted(10000) || !process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        // A failed start or a timeout also counts as crashed, with exitCode left at -1 and no
        // output.
        result.crashed = true;
        return result;
    }
    result.crashed = process.exitStatus() != QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput().toStdString();
    result.err = process.readAllStandardError().toStdString();
    return result;
}

}  // namespace testing_support
