#pragma once
// The service's connections: one thread reads every connection with epoll and hands only
// complete requests, checked and bounded, to a pool of handler threads; it writes their
// answers back the same way. A slow or idle client costs a socket and a small buffer, never a
// thread, and is dropped when it takes too long.

#include "http/request_rules.h"
#include "http/router.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace zub::http {

struct ServerLimits {
    int handler_threads { 32 };
    std::chrono::milliseconds idle { 5000 };          // between requests on a kept-alive connection
    std::chrono::milliseconds head { 5000 };          // from a request's first byte to its blank line
    std::chrono::milliseconds body_stall { 10000 };   // with no body byte coming
    std::chrono::milliseconds write_stall { 30000 };  // with the client taking no byte of the answer
    size_t body_budget { 64 * mib };                  // large bodies held at once; others wait their turn
    size_t max_connections { 4000 };
};

class Server {
public:
    Server(RequestRules, Router, ServerLimits = {});
    ~Server();
    Server(Server const&) = delete;
    Server& operator=(Server const&) = delete;

    bool bind_to_port(std::string const& host, int port);
    int bind_to_any_port(std::string const& host); // the port, or -1
    // Serves until stop(); false if it could not.
    bool listen_after_bind();
    void stop();

private:
    struct Loop;
    std::unique_ptr<Loop> m_loop;
};

}
