// One client connection: reads requests with Beast's parser (limits and time-outs from the
// settings), answers malformed ones itself, and hands the others through the filters to the
// static-file or CGI handler; then decides from the bytes that reached the client whether the
// connection can carry another request.
#pragma once

#include <functional>
#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "site.h"

namespace w3svc {

class Connection;

// Handle used by the server to close idle connections when it stops.
class ConnectionHandle {
public:
    virtual ~ConnectionHandle() = default;
    // Ends the connection once it has answered every request it has received: one in
    // progress, or one that has arrived while it waited, is answered first (with "Connection:
    // close"); one that has sent nothing is closed. Safe to call from any thread.
    virtual void CloseWhenIdle() = 0;
};

// Starts serving `socket` (whose executor is the connection's strand). `onEnd` runs when
// the connection is gone. Returns the handle for the server's registry.
std::shared_ptr<ConnectionHandle> StartConnection(boost::asio::ip::tcp::socket socket, Site& site,
                                                  std::function<void()> onEnd);

}  // namespace w3svc
