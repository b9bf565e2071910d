// The server: listens on its bindings, runs each connection on one of its worker threads from
// start to end (the filters' notifications run there, many requests at once on different
// threads), and stops gracefully: no new connections, every request already received answered
// within the drain time-out, connections that have sent nothing closed.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "site.h"

namespace w3svc {

// Called while the server drains at stop, about twice a second, with a rising check point.
using DrainProgress = std::function<void(unsigned checkPoint)>;

class Server {
public:
    explicit Server(Site& site);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Opens every binding. False with *error when one cannot be opened.
    bool Listen(std::string* error);
    // Serves until SIGTERM or SIGINT (or RequestStop), then drains and returns. The filters
    // are not terminated here; the caller does that once the connections are gone.
    void Run(const DrainProgress& progress);
    // Starts the graceful stop from any thread.
    void RequestStop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace w3svc
