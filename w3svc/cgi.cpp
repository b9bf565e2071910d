/*
 * Prepares a CGI program's environment, runs it as a child process and parses the header block it
 * prints. Start feeds the request body in as a file and keeps the read end of the output pipe,
 * which TakeOutput hands over to the caller. ParseCgiHead holds no state between calls: it is
 * given all output so far and scans it from the beginning until the blank line is there. TryReap
 * and Kill both clear pid_ once the wait is over, so whichever comes second does nothing.
 */
#include "cgi.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "process.h"

namespace w3svc {

std::vector<std::string> CgiEnvironment(const Request& request, const MappedScript& script,
                                        const CgiSite& site) {
    std::vector<std::string> env;
    auto add = [&](const char* name, const std::string& value) {
        env.push_back(std::string(name) + "=" + value);
    };
    add("GATEWAY_INTERFACE", "CGI/1.1");
    add("SERVER_SOFTWARE", site.serverSoftware);
    add("SERVER_NAME", request.ServerName());
    add("SERVER_PORT", std::to_string(request.localPort));
    add("SERVER_PROTOCOL", request.Protocol());
    add("REQUEST_METHOD", request.method);
    add("REQUEST_URI", request.target);
    add("QUERY_STRING", request.Query());
    add("SCRIPT_NAME", script.scriptName);
    add("SCRIPT_FILENAME", script.file);
    add("REMOTE_ADDR", request.remoteAddr);
    add("REMOTE_HOST", request.remoteAddr);
    add("REMOTE_PORT", std::to_string(request.remotePort));
    add("DOCUMENT_ROOT", site.documentRoot);
    add("PATH", "/usr/local/bin:/usr/bin:/bin");
    if (!script.pathInfo.empty()) {
        add("PATH_INFO", script.pathInfo);
        add("PATH_TRANSLATED", site.documentRoot + script.pathInfo);
    }
    // Section 4.1.2 and 4.1.3: only when the request has a body.
    if (!request.body.empty() || request.headers.Find("Content-Length")) {
        // Counts the body as held, not the client's field, so a chunked body, which comes without
        // Content-Length, gets its size as well.
        add("CONTENT_LENGTH", std::to_string(request.body.size()));
    }
    if (const std::string* type = request.headers.Find("Content-Type")) add("CONTENT_TYPE", *type);
    // Holds one entry per variable name, in order of first appearance: Accept fields "a" and "b"
    // become HTTP_ACCEPT=a, b.
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& [name, value] : request.headers.Fields()) {
        if (EqualNoCase(name, "Proxy") || EqualNoCase(name, "Content-Length") ||
            EqualNoCase(name, "Content-Type"))
            continue;
        std::string key = "HTTP_";
        bool usable = true;
        for (char c : name) {
            if (c == '-')
                key += '_';
            else if (std::isalnum(static_cast<unsigned char>(c)))
                key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            else
                usable = false;
        }
        // A name with any other character is dropped: were '_' let through, X_Id and X-Id would
        // both become HTTP_X_ID.
        if (!usable) continue;
        auto it = std::find_if(seen.begin(), seen.end(), [&](auto& p) { return p.first == key; });
        if (it == seen.end())
            seen.emplace_back(key, value);
        else
            it->second += ", " + value;  // repeated fields, section 4.1.18
    }
    for (const auto& [key, value] : seen) env.push_back(key + "=" + value);
    return env;
}

CgiParse ParseCgiHead(const std::string& output, CgiHead* head, size_t* bodyStart) {
    size_t end = std::string::npos, mark = 0;
    size_t crlf = output.find("\r\n\r\n"), lf = output.find("\n\n");
    // The earlier blank line ends the head, so a CR LF pair further on in the body cannot stretch
    // it. For "Status: 200\n\nhi" end is 11, mark is 2 and the body starts at 13.
    if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) {
        end = crlf;
        mark = 4;
    } else if (lf != std::string::npos) {
        end = lf;
        mark = 2;
    }
    if (output.compare(0, 2, "\r\n") == 0 || output.compare(0, 1, "\n") == 0)
        return CgiParse::kMalformed;  // an empty header block
    if (end == std::string::npos) return CgiParse::kNeedMore;
    *head = CgiHead();
    *bodyStart = end + mark;
    bool sawStatus = false, sawType = false, sawLocation = false;
    std::string_view block(output.data(), end);
    while (!block.empty()) {
        size_t eol = block.find('\n');
        std::string_view line = block.substr(0, eol);
        block = eol == std::string_view::npos ? std::string_view() : block.substr(eol + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return CgiParse::kMalformed;
        // Spaces fail the test below, which refuses both "Name : value" and a folded line that
        // starts with a blank.
        std::string name(line.substr(0, colon));
        for (char c : name)
            if (!std::isgraph(static_cast<unsigned char>(c))) return CgiParse::kMalformed;
        std::string_view rawValue = line.substr(colon + 1);
        // A control byte in a value (NUL, a CR not ending the line, ...) would cut or split the
        // field on its way to the client; only HTAB belongs there (RFC 9110 section 5.5).
        for (char c : rawValue)
            if (std::iscntrl(static_cast<unsigned char>(c)) && c != '\t')
                return CgiParse::kMalformed;
        std::string value(TrimField(rawValue));
        if (EqualNoCase(name, "Status")) {
            int code = 0;
            auto r = std::from_chars(value.data(), value.data() + value.size(), code);
            bool endOk = r.ptr == value.data() + value.size() || *r.ptr == ' ';
            // Exactly three digits, then the end or a space: "404 Not Found" passes, "0404" stops
            // one digit too late and "404x" fails endOk. Codes of 1xx are refused, since this is
            // the final response.
            if (r.ec != std::errc() || !endOk || code < 200 || code > 999 ||
                r.ptr != value.data() + 3)
                return CgiParse::kMalformed;
            head->status = code;
            sawStatus = true;
            continue;
        }
        if (EqualNoCase(name, "Content-Length")) {
            uint64_t n = 0;
            auto r = std::from_chars(value.data(), value.data() + value.size(), n);
            if (r.ec != std::errc() || r.ptr != value.data() + value.size())
                return CgiParse::kMalformed;
            head->hasLength = true;
            head->length = n;
        }
        // Framing is the server's business (RFC 3875 section 6.3.4).
        if (EqualNoCase(name, "Transfer-Encoding") || EqualNoCase(name, "Connection")) continue;
        sawType = sawType || EqualNoCase(name, "Content-Type");
        sawLocation = sawLocation || EqualNoCase(name, "Location");
        head->response.headers.Add(name, value);
    }
    if (!sawStatus && !sawType && !sawLocation) return CgiParse::kMalformed;
    if (sawLocation && !sawStatus) head->status = 302;
    head->response.status = head->status;
    return CgiParse::kDone;
}

CgiProcess::~CgiProcess() {
    // Still set only when TakeOutput was not called; afterwards the descriptor is the caller's to
    // close.
    if (output_ >= 0) close(output_);
    Kill();
}

bool CgiProcess::Start(const std::string& program, const std::vector<std::string>& environment,
                       const std::string& input, std::string* error) {
    // The body goes through an anonymous file: the program can read it at its own pace and
    // the server never blocks on a program that does not read its input.
    int inputFd = memfd_create("cgi-input", MFD_CLOEXEC);
    // The rewind matters because the program's descriptor shares this one's file offset: without
    // it the first read would already be at the end.
    if (inputFd < 0 || !platform::process::WriteAll(inputFd, input.data(), input.size()) ||
        lseek(inputFd, 0, SEEK_SET) != 0) {
        *error = std::string("cannot prepare input: ") + std::strerror(errno);
        if (inputFd >= 0) close(inputFd);
        return false;
    }
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        *error = std::string("cannot create pipe: ") + std::strerror(errno);
        close(inputFd);
        return false;
    }
    std::string directory = program.substr(0, program.rfind('/'));
    if (directory.empty()) directory.assign(1, '/');

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child runs these actions in the order they are added. dup2 clears close-on-exec on
    // descriptors 0 and 1, and closefrom must follow because it closes the originals; descriptor 2
    // stays the server's own.
    posix_spawn_file_actions_adddup2(&actions, inputFd, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);  // the server ignores it; the program must not
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Group 0 means a new group numbered like the child's pid, which is why kill(-pid_) reaches
    // the program and the children that stay in its group.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
    std::vector<char*> envp;
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(inputFd);
    // The server's copy of the write end has to go, or the reader would never see the end of the
    // output.
    close(pipeFds[1]);
    if (rc != 0) {
        *error = "cannot start " + program + ": " + std::strerror(rc);
        close(pipeFds[0]);
        return false;
    }
    pid_ = pid;
    output_ = pipeFds[0];
    // Affects the read end alone; the program's standard output still blocks when the pipe is
    // full.
    fcntl(output_, F_SETFL, fcntl(output_, F_GETFL) | O_NONBLOCK);
    return true;
}

int CgiProcess::TakeOutput() {
    int fd = output_;
    // Forgetting it keeps the destructor from closing a descriptor now owned elsewhere; a second
    // call returns -1.
    output_ = -1;
    return fd;
}

bool CgiProcess::TryReap() {
    if (pid_ <= 0) return true;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    // waitpid gives 0 while the program runs, which falls through to false. ECHILD means there is
    // no child left to wait for, so it counts as ended.
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
        exitStatus_ = status;
        kill(-pid_, SIGKILL);  // whatever the program left behind in its group
        pid_ = -1;
        return true;
    }
    return false;
}

void CgiProcess::Kill() {
    // After a successful TryReap this returns here, which preserves the exit status already
    // recorded.
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);
    int status = 0;
    // Only an interrupting signal repeats the wait; SIGKILL cannot be caught, so the program has
    // no handler that could delay its end.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exitStatus_ = status;
    pid_ = -1;
}

}  // namespace w3svc
