/*
 * Turns the command line into an Options value and back again. ParseOptions reads each argument
 * into a local copy, then fills in defaults and makes the paths absolute, and hands the result
 * over only on success. CommandLine writes such a finished value out as arguments that
 * ParseOptions accepts, so the settings survive a start from another directory. The helpers at the
 * top check numbers, split bindings and look at paths and cores. HelpText is fixed text that
 * repeats the defaults and has to be kept in step with them by hand.
 */
#include "options.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstdlib>
#include <thread>
#include <type_traits>

namespace w3svc {

namespace {

// Accepts plain decimal digits within low and high, both included. from_chars takes no leading
// blank or sign for an unsigned value, reports overflow through ec, and stops at the first other
// character, so the end check is what rejects "80x". On failure *out keeps its old value.
bool ParseNumber(const std::string& text, uint64_t low, uint64_t high, uint64_t* out) {
    uint64_t value = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
    if (value < low || value > high) return false;
    *out = value;
    return true;
}

// "127.0.0.1:8080", "[::1]:8080" or ":8080" (all IPv4 interfaces).
bool ParseBinding(const std::string& text, Binding* binding) {
    // The last colon separates the port, because an IPv6 address has colons of its own:
    // "[::1]:8080" splits into "[::1]" and "8080".
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    std::string host = text.substr(0, colon);
    uint64_t port = 0;
    if (!ParseNumber(text.substr(colon + 1), 0, 65535, &port)) return false;
    // The brackets only mark off an IPv6 address on the command line; Binding holds it without
    // them, and CommandLine puts them back.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host.empty()) host = "0.0.0.0";
    // The host text is stored without a check that it is a numeric address.
    binding->address = host;
    binding->port = static_cast<uint16_t>(port);
    return true;
}

// Resolves symbolic links and dot segments when the path exists. realpath fails for a missing
// path, which is then only joined to the working directory as text: "x/../y" started in /srv
// becomes "/srv/x/../y". If the working directory cannot be read either, the path comes back
// unchanged.
std::string Absolute(const std::string& path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved)) return resolved;
    if (!path.empty() && path.front() == '/') return path;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

// The cores this process may run on (its affinity, as taskset or a container sets it): more
// threads than that only take turns on the same core.
unsigned UsableCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    // hardware_concurrency may return 0 when the count is unknown, and the server needs at least
    // one worker thread.
    return std::max(1u, std::thread::hardware_concurrency());
}

// stat follows symbolic links, so a link to a directory counts as one; a path that cannot be
// examined does not.
bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool ParseOptions(int argc, char** argv, Options* options, std::string* error) {
    // Parsing works on this copy, so a failure leaves the caller's *options as it was.
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        // Only arguments starting with "--" are split, and at the first '=', so "--root=/a=b"
        // gives the value "/a=b".
        if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasValue = true;
        }
        // Yields the value after '=' if there was one, else takes the following argument and
        // advances the loop's i past it. That argument is taken as it stands, even if it looks
        // like an option.
        auto next = [&](std::string* out) {
            if (hasValue) {
                *out = value;
                return true;
            }
            if (i + 1 >= argc) {
                *error = "missing value for " + arg;
                return false;
            }
            *out = argv[++i];
            return true;
        };
        // The field's own type is deduced from the pointer, so one lambda serves both the unsigned
        // and the size_t settings. The range is checked on the 64-bit value before the cast
        // narrows it.
        auto number = [&](uint64_t low, uint64_t high, auto* field) {
            std::string text;
            if (!next(&text)) return false;
            uint64_t n = 0;
            if (!ParseNumber(text, low, high, &n)) {
                *error = "bad value for " + arg + ": \"" + text + "\" (" + std::to_string(low) +
                         " to " + std::to_string(high) + ")";
                return false;
            }
            *field = static_cast<std::remove_pointer_t<decltype(field)>>(n);
            return true;
        };
        if (arg == "--install") {
            o.install = true;
            continue;
        }
        bool ok = true;
        if (arg == "-h" || arg == "--help") {
            o.help = true;
        } else if (arg == "--version") {
            o.version = true;
        } else if (arg == "--bind") {
            std::string text;
            Binding b;
            ok = next(&text);
            if (ok && !ParseBinding(text, &b)) {
                *error = "bad binding \"" + text + "\" (expected ADDRESS:PORT)";
                ok = false;
            }
            // Bindings add up over repeated options, whereas for the settings with a single value
            // the last one given wins.
            if (ok) o.bindings.push_back(b);
        } else if (arg == "--root") {
            ok = next(&o.documentRoot);
        } else if (arg == "--cgi-bin") {
            ok = next(&o.cgiBin);
        } else if (arg == "--threads") {
            ok = number(1, 256, &o.threads);
        } else if (arg == "--idle-timeout") {
            ok = number(1, 3600, &o.idleTimeout);
        } else if (arg == "--header-timeout") {
            ok = number(1, 3600, &o.headerTimeout);
        } else if (arg == "--body-timeout") {
            ok = number(1, 3600, &o.bodyTimeout);
        } else if (arg == "--send-timeout") {
            ok = number(1, 3600, &o.sendTimeout);
        } else if (arg == "--cgi-timeout") {
            ok = number(1, 3600, &o.cgiTimeout);
        } else if (arg == "--drain-timeout") {
            // Zero is allowed here, unlike for the other time-outs, which start at one second.
            ok = number(0, 3600, &o.drainTimeout);
        } else if (arg == "--max-uri") {
            ok = number(64, 1 << 20, &o.maxUri);
        } else if (arg == "--max-header") {
            ok = number(1024, 1 << 20, &o.maxHeader);
        } else if (arg == "--max-body") {
            // The shift is done in 64 bits, as shifting a plain int by 32 is undefined.
            ok = number(0, uint64_t(1) << 32, &o.maxBody);
        } else if (arg == "--no-access-log") {
            o.accessLog = false;
        } else {
            *error = "unknown option " + arg + " (see w3svc --help)";
            ok = false;
        }
        if (!ok) return false;
    }
    // Returns before the defaults and the directory check, so help and version work even where the
    // document root is unusable.
    if (o.help || o.version) {
        *options = o;
        return true;
    }
    if (o.bindings.empty()) o.bindings.push_back({"127.0.0.1", 8080});
    // Zero can only mean that no count was given, since the option accepts 1 to 256.
    if (o.threads == 0) o.threads = UsableCores();
    if (o.documentRoot.empty()) o.documentRoot = ".";
    // Made absolute before the check and before the CGI default is built from it, so the error
    // message and that default both show the full path.
    o.documentRoot = Absolute(o.documentRoot);
    if (!IsDirectory(o.documentRoot)) {
        *error = "document root " + o.documentRoot + " is not a directory";
        return false;
    }
    // The CGI directory need not exist. A missing one has not been through realpath and may still
    // end in '/', which the loops below strip while leaving a bare "/" alone.
    o.cgiBin = o.cgiBin.empty() ? o.documentRoot + "/cgi-bin" : Absolute(o.cgiBin);
    while (o.documentRoot.size() > 1 && o.documentRoot.back() == '/') o.documentRoot.pop_back();
    while (o.cgiBin.size() > 1 && o.cgiBin.back() == '/') o.cgiBin.pop_back();
    *options = o;
    return true;
}

// The list has no program name and leaves out install, help and version, which are actions and not
// settings. A new setting must be added here too, or a registered service would run with its
// default.
std::vector<std::string> CommandLine(const Options& o) {
    std::vector<std::string> args;
    for (const Binding& b : o.bindings) {
        // A colon in the address marks it as IPv6, so ::1 with port 8080 is written "[::1]:8080",
        // the form ParseBinding takes apart again.
        bool v6 = b.address.find(':') != std::string::npos;
        args.push_back("--bind");
        args.push_back((v6 ? "[" + b.address + "]" : b.address) + ":" + std::to_string(b.port));
    }
    auto add = [&](const char* name, auto value) {
        args.push_back(name);
        // Chosen at compile time, because std::to_string has no overload for a string.
        if constexpr (std::is_same_v<decltype(value), std::string>)
            args.push_back(value);
        else
            args.push_back(std::to_string(value));
    };
    add("--root", o.documentRoot);
    add("--cgi-bin", o.cgiBin);
    add("--threads", o.threads);
    add("--idle-timeout", o.idleTimeout);
    add("--header-timeout", o.headerTimeout);
    add("--body-timeout", o.bodyTimeout);
    add("--send-timeout", o.sendTimeout);
    add("--cgi-timeout", o.cgiTimeout);
    add("--drain-timeout", o.drainTimeout);
    add("--max-uri", o.maxUri);
    add("--max-header", o.maxHeader);
    add("--max-body", o.maxBody);
    // The log is on by default and only its negative form exists as an option.
    if (!o.accessLog) args.push_back("--no-access-log");
    return args;
}

std::string HelpText() {
    // A raw string: line breaks and indentation are printed exactly as they stand here.
    return R"(Usage: w3svc [OPTION]...
The web server that hosts HTTP filters. It serves static files from a document
root and CGI/1.1 programs from a cgi-bin directory over HTTP/1.1 and HTTP/1.0,
and runs the filters listed in the metabase (FilterLoadOrder of W3SVC/Filters,
each entry's FilterPath) on every request.

Options (VALUE may also be given as --option=VALUE):
  --bind ADDRESS:PORT   listen there; repeat for more bindings; [::1]:PORT for
                        IPv6, :PORT for every IPv4 interface
                        (default 127.0.0.1:8080)
  --root DIR            document root (default: the current directory)
  --cgi-bin DIR         CGI programs, served below /cgi-bin/
                        (default: DIR/cgi-bin of the document root)
  --threads N           worker threads that run requests and filters
                        (default: the number of cores it may run on)
  --idle-timeout S      seconds a kept-alive connection may wait for its next
                        request before it is closed (default 15)
  --header-timeout S    seconds to receive a request's header block; slower
                        clients get 408 (default 10)
  --body-timeout S      seconds to receive a request body; 408 (default 30)
  --send-timeout S      seconds one write to the client may take (default 60)
  --cgi-timeout S       seconds a CGI program may stay silent before it is
                        killed; 504 when nothing was sent yet (default 30)
  --drain-timeout S     at stop, seconds to answer every request already
                        received (default 10)
  --max-uri BYTES       longest request-target; longer gives 414 (default 8192)
  --max-header BYTES    largest request header block; larger gives 431
                        (default 16384)
  --max-body BYTES      largest request body; larger gives 413
                        (default 10485760)
  --no-access-log       write no access log
  --install             register the service "W3SVC" to run with these
                        settings (paths made absolute) and exit
  --version             print the version and exit
  -h, --help            print this text and exit

The access log is written in the W3C extended log format, one file per day
(UTC) named exYYMMDD.log in logs/w3svc/ of the system root
($TARVEX_SYSTEM_ROOT, else ${XDG_STATE_HOME:-$HOME/.local/state}/tarvex-system).
Server messages go to standard error. SIGTERM or SIGINT stop the server
gracefully: no new connections, requests in progress finish within the drain
time-out, every filter is terminated. Started by the service manager (or by
hand while W3SVC is registered and not running) it reports its status to it:
start pending, running, stop pending with rising check points, stopped.
)";
}

}  // namespace w3svc
