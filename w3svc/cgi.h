// CGI/1.1 (RFC 3875) without the I/O: the program's meta-variables, the parser for the header
// block it writes, and its process (spawned with the request body as standard input and a pipe
// as standard output, in a process group of its own so that it can be stopped whole).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "message.h"
#include "server_identity.h"
#include "urlmap.h"

namespace w3svc {

struct CgiSite {
    std::string documentRoot;
    std::string serverSoftware = kServerIdentity;
};

// The meta-variables of RFC 3875 section 4.1 as "NAME=value" entries, plus the protocol
// meta-variables HTTP_* for the request's header fields (section 4.1.18; "Proxy" is left out
// so that a request cannot set HTTP_PROXY for the program), PATH, DOCUMENT_ROOT,
// REQUEST_URI and SCRIPT_FILENAME.
std::vector<std::string> CgiEnvironment(const Request& request, const MappedScript& script,
                                        const CgiSite& site);

// The parsed header block of a CGI response (RFC 3875 section 6).
struct CgiHead {
    int status = 200;
    Response response;       // header fields to send (Status removed)
    bool hasLength = false;  // the program gave Content-Length
    uint64_t length = 0;
};

enum class CgiParse { kNeedMore, kDone, kMalformed };

// Looks for the end of the header block in `output` (lines end in LF or CR LF). On kDone the
// block is parsed into *head and *bodyStart is the offset of the first body byte. A header
// line without a colon, a field name that is not visible ASCII, a value holding a control byte
// other than HTAB (NUL, a CR not ending its line, DEL...), a bad Status or Content-Length, or a
// block with none of Content-Type, Location and Status is malformed. A Location without Status
// gives 302.
CgiParse ParseCgiHead(const std::string& output, CgiHead* head, size_t* bodyStart);

// A running CGI program. Destroying it stops the whole process group and reaps the program.
class CgiProcess {
public:
    CgiProcess() = default;
    ~CgiProcess();
    CgiProcess(const CgiProcess&) = delete;
    CgiProcess& operator=(const CgiProcess&) = delete;

    // Starts `program` in its own directory with `environment`, the bytes of `input` on its
    // standard input and a pipe on its standard output (TakeOutput). Every other descriptor of
    // the server stays closed in the program. False with *error when it cannot be started.
    bool Start(const std::string& program, const std::vector<std::string>& environment,
               const std::string& input, std::string* error);

    // The read end of the output pipe (non-blocking, close-on-exec); the caller owns it.
    int TakeOutput();

    // Reaps the program if it has ended; true when it has (or never started).
    bool TryReap();
    // Stops the process group (SIGKILL) and reaps the program.
    void Kill();
    pid_t Pid() const { return pid_; }
    int ExitStatus() const { return exitStatus_; }  // waitpid status once reaped

private:
    pid_t pid_ = -1;
    int output_ = -1;
    int exitStatus_ = 0;
};

}  // namespace w3svc
