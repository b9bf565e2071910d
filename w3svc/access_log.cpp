/*
 * Turns finished requests into lines of text and appends each to the file of its UTC day. Write
 * formats the line first, then takes the mutex, which guards the open descriptor and the path it
 * belongs to. When the day's path changes, the old file is closed and the new one opened, with the
 * directives put in front if it is empty. Failures are reported through ServerLog and do not reach
 * the caller.
 */
#include "access_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "server_log.h"

namespace w3svc {

namespace {

// W3C extended format fields are separated by spaces: a space inside a value becomes '+', a
// control byte '?' (so a request cannot forge log lines), and an empty value '-'.
std::string Field(const std::string& value) {
    if (value.empty()) return "-";
    std::string out;
    out.reserve(value.size());
    // Reading the bytes as unsigned keeps those from 0x80 up from comparing as negative, so UTF-8
    // text passes unchanged. "a b" followed by a newline becomes "a+b?".
    for (unsigned char c : value) {
        if (c == ' ')
            out += '+';
        else if (c < 0x20 || c == 0x7f)
            out += '?';
        else
            out += static_cast<char>(c);
    }
    return out;
}

// gmtime_r fills a local structure, so several threads may format at once; Write relies on this,
// as it calls here before locking.
std::string Stamp(std::time_t when, const char* format) {
    std::tm tm{};
    gmtime_r(&when, &tm);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, format, &tm);
    return buffer;
}

void MakeDirectories(const std::string& path) {
    // The search starts at 1 to skip the leading slash of an absolute path. "/var/log/w3" makes
    // "/var", "/var/log" and, once no slash is left, the whole path. Results are ignored because a
    // directory that already exists also makes mkdir fail.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0755);
        if (slash == std::string::npos) break;
    }
}

}  // namespace

AccessLog::AccessLog(std::string directory) : directory_(std::move(directory)) {
    MakeDirectories(directory_);
}

AccessLog::~AccessLog() {
    if (fd_ >= 0) close(fd_);
}

const char* AccessLog::FieldsLine() {
    return "#Fields: date time s-ip cs-method cs-uri-stem cs-uri-query s-port c-ip cs-version "
           "cs(User-Agent) cs(Referer) sc-status sc-bytes cs-bytes time-taken";
}

std::string AccessLog::FileFor(std::time_t when) const {
    return directory_ + "/ex" + Stamp(when, "%y%m%d") + ".log";
}

void AccessLog::Write(const AccessRecord& r) {
    std::string line =
        Stamp(r.when, "%Y-%m-%d %H:%M:%S") + " " + Field(r.serverIp) + " " + Field(r.method) + " " +
        Field(r.uriStem) + " " + Field(r.uriQuery) + " " + std::to_string(r.serverPort) + " " +
        Field(r.clientIp) + " " + Field(r.version) + " " + Field(r.userAgent) + " " +
        Field(r.referer) + " " + std::to_string(r.status) + " " + std::to_string(r.bytesSent) +
        " " + std::to_string(r.bytesReceived) + " " + std::to_string(r.milliseconds) + "\n";
    std::lock_guard<std::mutex> lock(mutex_);
    std::string path = FileFor(r.when);
    // The second condition retries after a failed open: currentPath_ is set even then, so the path
    // alone would look up to date.
    if (path != currentPath_ || fd_ < 0) {
        if (fd_ >= 0) close(fd_);
        MakeDirectories(directory_);
        fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        currentPath_ = path;
        if (fd_ < 0) {
            ServerLog("cannot open access log " + path);
            return;
        }
        struct stat st {};
        // A size of zero means no directives yet. After a restart on the same day the file has
        // content, so they are not repeated.
        if (fstat(fd_, &st) == 0 && st.st_size == 0) {
            std::string directives = "#Software: w3svc 1.0\n#Version: 1.0\n#Date: " +
                                     Stamp(r.when, "%Y-%m-%d %H:%M:%S") + "\n" + FieldsLine() +
                                     "\n";
            // Joining them lets the directives and the first record go out in a single write.
            line = directives + line;
        }
    }
    if (fd_ >= 0 && write(fd_, line.data(), line.size()) < 0) {
        ServerLog("cannot write access log " + path);
    }
}

}  // namespace w3svc
