// The server's settings, read from its command line; `w3svc --help` documents each of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace w3svc {

struct Binding {
    std::string address;  // numeric IPv4 or IPv6 address
    uint16_t port = 0;
};

struct Options {
    std::vector<Binding> bindings;      // default 127.0.0.1:8080
    std::string documentRoot;           // absolute, no trailing '/'
    std::string cgiBin;                 // absolute; default <documentRoot>/cgi-bin
    unsigned threads = 0;               // worker threads; default the number of cores
    unsigned idleTimeout = 15;          // seconds a kept-alive connection may wait for a request
    unsigned headerTimeout = 10;        // seconds to receive a request's header block
    unsigned bodyTimeout = 30;          // seconds to receive a request's body
    unsigned sendTimeout = 60;          // seconds for one write to the client
    unsigned cgiTimeout = 30;           // seconds a CGI program may stay silent
    unsigned drainTimeout = 10;         // seconds at stop to answer requests received
    size_t maxUri = 8192;               // longest request-target
    size_t maxHeader = 16384;           // largest request header block
    size_t maxBody = 10 * 1024 * 1024;  // largest request body
    bool accessLog = true;
    bool install = false;  // register as the service "W3SVC" and exit
    bool help = false;
    bool version = false;
};

// Parses argv. Returns false with a one-line *error for an unknown option or a bad value.
// Paths are made absolute; the document root must be an existing directory.
bool ParseOptions(int argc, char** argv, Options* options, std::string* error);

// The options spelled out in full (absolute paths, every setting), for registering the
// server as a service that is started from elsewhere.
std::vector<std::string> CommandLine(const Options& options);

std::string HelpText();

}  // namespace w3svc
