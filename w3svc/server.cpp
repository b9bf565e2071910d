#include "server.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "connection.h"
#include "server_log.h"

namespace w3svc {

namespace asio = boost::asio;
using asio::ip::tcp;

struct Server::State {
    explicit State(Site& s) : site(s) {}

    Site& site;
    std::mutex mutex;  // guards connections, load and nextId
    std::unordered_map<uint64_t, std::weak_ptr<ConnectionHandle>> connections;
    std::vector<size_t> load;  // open connections per worker context
    uint64_t nextId = 0;
    // One context per worker thread, each with its own event loop: a connection stays on the
    // thread it was given, so its request is read, filtered and answered there without being
    // handed between threads. The acceptors, the signals and the drain have a loop and a
    // thread of their own (the caller's), so that accepting and stopping never wait behind a
    // worker busy compressing. Declared after the registry: destroying the contexts ends the
    // remaining connections, which take themselves out of the registry.
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> idleWorkers;
    std::optional<asio::io_context> control;
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    std::optional<asio::signal_set> signals;
    std::optional<asio::steady_timer> drainTimer;
    DrainProgress progress;
    bool stopStarted = false;  // on the control loop
    unsigned checkPoint = 0;
    unsigned ticks = 0;
    std::chrono::steady_clock::time_point drainDeadline;

    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return connections.size();
    }

    size_t LeastLoaded() {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<size_t>(std::min_element(load.begin(), load.end()) - load.begin());
    }

    asio::awaitable<void> Accept(tcp::acceptor& acceptor);
    void Start(tcp::socket socket, size_t context);
    void BeginStop();
    void Drain();
};

asio::awaitable<void> Server::State::Accept(tcp::acceptor& acceptor) {
    asio::steady_timer pause(acceptor.get_executor());
    for (;;) {
        boost::system::error_code ec;
        // A new connection goes to the loop with the fewest: the loops share the processors,
        // and connections that ended may have left them uneven.
        size_t context = LeastLoaded();
        tcp::socket socket = co_await acceptor.async_accept(
            contexts[context]->get_executor(), asio::redirect_error(asio::use_awaitable, ec));
        // Accepted as the stop began: served like any other connection that is open then.
        if (!ec) Start(std::move(socket), context);
        if (site.stopping || !acceptor.is_open()) co_return;
        if (ec) {
            // Out of descriptors or a connection reset before it was accepted: go on after a
            // short pause rather than spin.
            ServerLog("accept failed: " + ec.message());
            pause.expires_after(std::chrono::milliseconds(100));
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
    }
}

void Server::State::Start(tcp::socket socket, size_t context) {
    // A response goes out in several writes (header block, body blocks); with Nagle's
    // algorithm the second waits for the client's delayed ACK, some 40 ms per response.
    boost::system::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    uint64_t id;
    {
        std::lock_guard<std::mutex> lock(mutex);
        id = nextId++;
        connections[id];
        ++load[context];
    }
    auto handle = StartConnection(std::move(socket), site, [this, id, context] {
        std::lock_guard<std::mutex> lock(mutex);
        connections.erase(id);
        --load[context];
    });
    std::lock_guard<std::mutex> lock(mutex);
    if (auto it = connections.find(id); it != connections.end()) it->second = handle;
}

void Server::State::BeginStop() {
    if (stopStarted) return;
    stopStarted = true;
    site.stopping = true;
    for (auto& acceptor : acceptors) {
        // Connections the kernel has completed but we have not taken yet may hold requests:
        // taken now, they are answered; closing the listener would reset them. At most a
        // full backlog, so that a flood of new ones cannot hold the stop.
        boost::system::error_code ec;
        acceptor->non_blocking(true, ec);
        for (int taken = 0; !ec && taken < asio::socket_base::max_listen_connections; ++taken) {
            size_t context = LeastLoaded();
            tcp::socket socket(contexts[context]->get_executor());
            acceptor->accept(socket, ec);
            if (!ec) Start(std::move(socket), context);
        }
        acceptor->close(ec);
    }
    ServerLog("stopping: " + std::to_string(Count()) + " connection(s) open");
    if (signals) {
        boost::system::error_code ec;
        signals->cancel(ec);
    }
    std::vector<std::shared_ptr<ConnectionHandle>> open;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& [id, weak] : connections)
            if (auto handle = weak.lock()) open.push_back(handle);
    }
    for (auto& handle : open) handle->CloseWhenIdle();
    drainDeadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(site.options.drainTimeout);
    drainTimer.emplace(*control);
    Drain();
}

void Server::State::Drain() {
    size_t left = Count();
    if (left == 0 || std::chrono::steady_clock::now() >= drainDeadline) {
        if (left > 0) ServerLog(std::to_string(left) + " connection(s) cut at the drain time-out");
        for (auto& context : contexts) context->stop();
        control->stop();
        return;
    }
    // Check often so that a quick drain ends quickly; report about twice a second.
    if (progress && ticks++ % 10 == 0) progress(++checkPoint);
    drainTimer->expires_after(std::chrono::milliseconds(50));
    drainTimer->async_wait([this](boost::system::error_code ec) {
        if (!ec) Drain();
    });
}

Server::Server(Site& site) : state_(std::make_unique<State>(site)) {
    site.root = std::make_unique<DocumentRoot>(site.options.documentRoot);
    for (unsigned i = 0; i < std::max(1u, site.options.threads); ++i)
        state_->contexts.push_back(std::make_unique<asio::io_context>(1));
    state_->load.assign(state_->contexts.size(), 0);
    state_->control.emplace(1);
}

Server::~Server() = default;

bool Server::Listen(std::string* error) {
    for (const Binding& binding : state_->site.options.bindings) {
        boost::system::error_code ec;
        auto address = asio::ip::make_address(binding.address, ec);
        if (ec) {
            *error = "bad address " + binding.address;
            return false;
        }
        tcp::endpoint endpoint(address, binding.port);
        auto acceptor = std::make_unique<tcp::acceptor>(*state_->control);
        acceptor->open(endpoint.protocol(), ec);
        if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) acceptor->bind(endpoint, ec);
        if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            *error = "cannot listen on " + binding.address + ":" + std::to_string(binding.port) +
                     ": " + ec.message();
            return false;
        }
        ServerLog("listening on http://" + endpoint.address().to_string() + ":" +
                  std::to_string(acceptor->local_endpoint(ec).port()) + "/");
        state_->acceptors.push_back(std::move(acceptor));
    }
    return true;
}

void Server::RequestStop() {
    asio::post(*state_->control, [state = state_.get()] { state->BeginStop(); });
}

void Server::Run(const DrainProgress& progress) {
    State& s = *state_;
    s.progress = progress;
    s.signals.emplace(*s.control, SIGTERM, SIGINT);
    s.signals->async_wait([&s](boost::system::error_code ec, int) {
        if (!ec) s.BeginStop();
    });
    // Stop signals blocked while the server was set up (one may be pending) reach the
    // signal set from here on; the workers inherit the unblocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);
    for (auto& acceptor : s.acceptors)
        asio::co_spawn(*s.control, s.Accept(*acceptor), asio::detached);

    // The workers have no connection yet; they run until the stop.
    std::vector<std::thread> workers;
    for (auto& context : s.contexts) {
        s.idleWorkers.push_back(asio::make_work_guard(*context));
        workers.emplace_back([&context] { context->run(); });
    }
    s.control->run();
    for (auto& worker : workers) worker.join();
    s.idleWorkers.clear();

    // Connections cut at the drain time-out end here, with the context.
    s.drainTimer.reset();
    s.signals.reset();
    s.acceptors.clear();
    s.control.reset();
    s.contexts.clear();
}

}  // namespace w3svc
