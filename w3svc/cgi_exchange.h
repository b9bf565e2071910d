// Runs a CGI program for one request and relays its response: parsed headers through the
// filters with the body as the program writes it (Content-Length kept when the program gives
// one, else chunked for HTTP/1.1 and close-delimited for HTTP/1.0), or, for nph-* programs,
// the program's own bytes unchanged. A program that cannot start or writes a malformed head
// gives 502, one that stays silent past the time-out 504; either way it is stopped and reaped.
// A response is ended as complete only once the program has exited with status 0 (waited for
// up to the time-out after it closed its output): until then the last chunk, or the last byte
// of a Content-Length, is kept back. A program that fails, dies, is stopped or writes less than
// its Content-Length fails the response (Channel::Fail) before END_OF_REQUEST; one without a
// body (HEAD, 204, 304) is answered 502 (504 when it timed out) instead.
#pragma once

#include <chrono>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "cgi.h"
#include "response_writer.h"

namespace w3svc {

struct CgiSettings {
    CgiSite site;
    std::chrono::seconds timeout{30};
};

// Returns false when the connection cannot be used for another request (the program failed
// after its head was sent, or the client went away).
boost::asio::awaitable<bool> RunCgi(Channel& channel, const Request& request,
                                    const MappedScript& script, const CgiSettings& settings);

}  // namespace w3svc
