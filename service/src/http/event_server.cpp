/*
 * Runs an HTTP server on one epoll loop, while handler threads work only on finished requests.
 * Bytes gather in a connection's buffer until advance() can parse and screen a head, reserve room
 * for a large body and read it. dispatch() then queues a Job, a handler turns it into an Answer,
 * and an eventfd wakes the loop to send it. Connections are passed between threads as numbers, not
 * pointers, so an answer for one that has closed finds nothing and is dropped. A bind call has to
 * succeed before listen_after_bind(), which then runs until stop().
 */
#include "http/event_server.h"

#include "http/media.h"
#include "http/request_reader.h"
#include "http/views.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <httplib.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace zub::http {

namespace {

using Clock = std::chrono::steady_clock;

// Connection keys start at 2 (next_key), so an event carrying one of these two cannot be mistaken
// for a connection's.
constexpr uint64_t listen_key = 0;
constexpr uint64_t wake_key = 1;
constexpr size_t read_size = 64 * kib;
// Bodies up to this size are read at once; larger ones take a share of the body budget first.
constexpr size_t small_body = 1 * mib;
constexpr auto linger_time = std::chrono::seconds(2);

struct Reason {
    int status;
    char const* text;
};
constexpr Reason reasons[] {
    { 100, "Continue" }, { 200, "OK" }, { 204, "No Content" }, { 206, "Partial Content" }, { 304, "Not Modified" },
    { 400, "Bad Request" }, { 403, "Forbidden" }, { 404, "Not Found" }, { 405, "Method Not Allowed" },
    { 408, "Request Timeout" }, { 413, "Content Too Large" }, { 415, "Unsupported Media Type" },
    { 416, "Range Not Satisfiable" }, { 421, "Misdirected Request" }, { 422, "Unprocessable Content" },
    { 431, "Request Header Fields Too Large" }, { 500, "Internal Server Error" }, { 503, "Service Unavailable" },
};

// A status missing from the table still gives a well-formed status line: 418 becomes "HTTP/1.1 418
// Unknown".
char const* reason_of(int status)
{
    auto it = std::ranges::find(reasons, status, &Reason::status);
    return it != std::end(reasons) ? it->text : "Unknown";
}

// A page or file read whole answers one byte range too; several ranges get the whole answer.
void answer_range(httplib::Request const& req, httplib::Response& res)
{
    // A Content-Range already present means the handler cut the range itself, and cutting again
    // would take a part of a part.
    if (res.status != 200 || !req.has_header("Range") || res.has_header("Content-Range") || res.body.empty())
        return;
    auto const range = pick_range(req.get_header_value("Range"), res.body.size());
    if (std::holds_alternative<Unsatisfiable>(range)) {
        res.status = 416;
        // The size has to be read before set_content() below, which replaces the body it
        // describes.
        res.set_header("Content-Range", "bytes */" + std::to_string(res.body.size()));
        res.set_content(error_body("the requested range cannot be served").dump(), "application/json");
    } else if (auto const* part = std::get_if<ByteRange>(&range)) {
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(part->first) + "-" + std::to_string(part->last) + "/" + std::to_string(res.body.size()));
        // Both ends of a ByteRange are inclusive, hence the + 1: for "bytes=0-99" of 1000 bytes
        // the header says 0-99/1000 and 100 bytes remain.
        res.body = res.body.substr(part->first, part->last - part->first + 1);
    }
}

// Builds the whole answer as one string. With head_only the Content-Length still counts the body a
// GET would get, but the body itself is left out.
std::string serialize(httplib::Response const& res, bool head_only, bool keep_alive)
{
    std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + reason_of(res.status) + "\r\n";
    for (auto const& [name, value] : res.headers) {
        // Both headers are written below from the real body size and the loop's own decision, so a
        // handler's copies would be duplicates that might disagree.
        if (strcasecmp(name.c_str(), "Content-Length") == 0 || strcasecmp(name.c_str(), "Connection") == 0)
            continue;
        out += name + ": " + value + "\r\n";
    }
    // 204 and 304 have no body by definition, so neither a length nor any bytes may follow their
    // headers.
    if (res.status != 204 && res.status != 304)
        out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
    out += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (!head_only && res.status != 204 && res.status != 304)
        out += res.body;
    return out;
}

// Says "Connection: close" in each case, which fits its two users: refuse() and drop_late() both
// end the connection afterwards.
std::string refusal_answer(Refusal const& refusal)
{
    httplib::Response res;
    res.status = refusal.status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(error_body(refusal.message).dump(), "application/json");
    return serialize(res, false, false);
}

// HTTP/1.0 clients must ask for a kept connection, while later ones keep it unless they say close.
// With no Connection header, 1.0 therefore closes and 1.1 stays open.
bool wants_keep_alive(httplib::Request const& req)
{
    auto connection = req.get_header_value("Connection");
    std::ranges::transform(connection, connection.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (req.version == "HTTP/1.0")
        return connection.find("keep-alive") != std::string::npos;
    return connection.find("close") == std::string::npos;
}

}

// While run() is going, the connections, the budget and epoll belong to its thread and need no
// lock. Handlers share only the jobs, the answers, the stop flag and wake_fd with it, and read the
// rules and the router.
struct Server::Loop {
    // A request moves its connection from Idle through Head, Body and Handling to Writing, then
    // back to Idle or, if it must close, to Lingering. Budget comes between Head and Body when a
    // large body has no room yet. A request without a body goes from Head to Handling, and a
    // refusal goes straight to Writing.
    enum class State { Idle, Head, Budget, Body, Handling, Writing, Lingering };

    struct Connection {
        int fd { -1 };
        uint64_t key { 0 };
        State state { State::Idle };
        // Its meaning follows the state, and each state that is timed sets it on entry.
        // drop_late() ignores it in Handling and Budget, where the wait is not the client's doing.
        Clock::time_point deadline;
        // Bytes received but not yet used. It may already hold the start of the next request while
        // the current one is being answered.
        std::string in;
        httplib::Request req;
        BodyPlan plan;
        std::optional<BodyReader> body;
        // This connection's part of budget_used, held from begin_body() until the answer is out or
        // the connection closes.
        size_t reserved { 0 };
        bool keep_alive { true };
        bool close_after { false };
        std::string out;
        size_t out_at { 0 };
        bool detached { false }; // taken out of epoll while its answer is made: the client left
    };

    struct Job {
        uint64_t key;
        httplib::Request req;
        bool keep_alive;
    };
    // The bytes are already serialized, so the loop thread only has to send them.
    struct Answer {
        uint64_t key;
        std::string bytes;
        bool keep_alive;
    };

    RequestRules rules;
    Router router;
    ServerLimits limits;
    int listen_fd { -1 };
    int epoll_fd { -1 };
    int wake_fd { -1 };
    std::atomic<bool> stopping { false };
    uint64_t next_key { 2 };
    std::unordered_map<uint64_t, std::unique_ptr<Connection>> connections;
    // Keys of connections in the Budget state, oldest first. Closing a connection leaves its key
    // here, and release_budget() skips it later.
    std::deque<uint64_t> budget_queue;
    // The sum of reserved over the open connections. Change both together, or room is lost or
    // given out twice.
    size_t budget_used { 0 };

    std::mutex jobs_lock;
    std::condition_variable jobs_changed;
    std::deque<Job> jobs;
    std::mutex answers_lock;
    std::vector<Answer> answers;
    std::vector<std::thread> handlers;

    Loop(RequestRules r, Router t, ServerLimits l)
        : rules(std::move(r))
        , router(std::move(t))
        , limits(l)
    {
        epoll_fd = epoll_create1(EPOLL_CLOEXEC);
        // Non-blocking, so that reading an empty counter in take_answers() cannot stall the loop.
        wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        watch(wake_fd, wake_key, EPOLLIN, EPOLL_CTL_ADD);
    }
    ~Loop()
    {
        for (auto& [key, connection] : connections)
            ::close(connection->fd);
        for (int fd : { listen_fd, epoll_fd, wake_fd }) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    void watch(Connection& connection, uint32_t events)
    {
        // A detached socket is no longer known to epoll, so it must be added again; modifying it
        // would fail and its events would not come.
        watch(connection.fd, connection.key, events, connection.detached ? EPOLL_CTL_ADD : EPOLL_CTL_MOD);
        connection.detached = false;
    }

    void watch(int fd, uint64_t key, uint32_t events, int operation = EPOLL_CTL_MOD)
    {
        epoll_event event {};
        event.events = events;
        event.data.u64 = key;
        epoll_ctl(epoll_fd, operation, fd, &event);
    }

    // An eventfd sums what is written to it, so three handlers finishing close together may cause
    // a single event, and take_answers() then collects all three answers.
    void wake()
    {
        uint64_t one = 1;
        static_cast<void>(::write(wake_fd, &one, sizeof one));
    }

    bool bind(std::string const& host, int port)
    {
        addrinfo hints {};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_PASSIVE;
        addrinfo* found = nullptr;
        if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
            return false;
        // Tries each address the lookup gave and keeps the first that both binds and listens, so
        // the server listens on one address only.
        for (auto* address = found; address && listen_fd < 0; address = address->ai_next) {
            int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
            if (fd < 0)
                continue;
            int yes = 1;
            // Lets a restarted service bind its port while old connections are still in TIME_WAIT.
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            if (::bind(fd, address->ai_addr, address->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0)
                listen_fd = fd;
            else
                ::close(fd);
        }
        freeaddrinfo(found);
        if (listen_fd < 0)
            return false;
        watch(listen_fd, listen_key, EPOLLIN, EPOLL_CTL_ADD);
        return true;
    }

    // Asks the kernel for the port, which is the only way to learn it after binding to port 0.
    int bound_port() const
    {
        sockaddr_storage address {};
        socklen_t size = sizeof address;
        if (getsockname(listen_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return -1;
        return address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
                                             : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    }

    // The handler threads: they see only whole requests.
    void handle_requests()
    {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(jobs_lock);
                jobs_changed.wait(lock, [&] { return stopping || !jobs.empty(); });
                // Reached with no jobs only when stopping. Jobs still queued would be worked off
                // first, which is why run() clears the queue.
                if (jobs.empty())
                    return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            httplib::Response res;
            try {
                router.dispatch(job.req, res);
                // A configured origin's page reads the answers to its writes.
                if (job.req.method == "POST" && is_configured_origin(rules, job.req.get_header_value("Origin"))) {
                    res.set_header("Access-Control-Allow-Origin", job.req.get_header_value("Origin"));
                    res.set_header("Vary", "Origin");
                }
                if (job.req.method == "GET" || job.req.method == "HEAD")
                    answer_range(job.req, res);
            } catch (std::exception const& error) {
                std::fprintf(stderr, "zub-pet-service: %s %s failed: %s\n", job.req.method.c_str(), job.req.path.c_str(), error.what());
                // Starts from a fresh response, so headers or a body set before the failure do not
                // leak into the 500.
                res = {};
                res.status = 500;
                res.set_content(error_body("the service failed to answer").dump(), "application/json");
            }
            Answer answer { job.key, serialize(res, job.req.method == "HEAD", job.keep_alive), job.keep_alive };
            {
                std::lock_guard lock(answers_lock);
                answers.push_back(std::move(answer));
            }
            // Comes after the push: a loop woken earlier could find the list empty and go back to
            // waiting.
            wake();
        }
    }

    // Destroys the connection, so a caller must not touch its reference afterwards. Code that
    // needs to know whether it survived keeps the key and looks it up.
    void close_connection(Connection& connection)
    {
        release_budget(connection);
        ::close(connection.fd);
        connections.erase(connection.key);
    }

    void release_budget(Connection& connection)
    {
        // Both a finished answer and a closing connection come here; clearing reserved makes the
        // second call do nothing.
        if (connection.reserved == 0)
            return;
        budget_used -= connection.reserved;
        connection.reserved = 0;
        // Bodies waiting their turn, in order of arrival.
        while (!budget_queue.empty()) {
            auto it = connections.find(budget_queue.front());
            if (it == connections.end()) {
                budget_queue.pop_front();
                continue;
            }
            auto& next = *it->second;
            // The first body that does not fit stops the loop, so later ones cannot overtake it.
            // With 64 MiB allowed, 40 in use and bodies of 30 and 10 waiting, the 10 waits behind
            // the 30.
            if (budget_used + body_share(next) > limits.body_budget)
                break;
            budget_queue.pop_front();
            begin_body(next);
            advance(next);
        }
    }

    // What a body costs the budget. A chunked body does not tell its length ahead, so it is
    // charged the most it may reach. Exactly 1 MiB costs nothing; one byte more costs its full
    // size.
    static size_t body_share(Connection const& connection)
    {
        auto const size = connection.plan.chunked ? connection.plan.limit : connection.plan.length;
        return size > small_body ? size : 0;
    }

    void begin_body(Connection& connection)
    {
        connection.reserved = body_share(connection);
        budget_used += connection.reserved;
        connection.state = State::Body;
        connection.deadline = Clock::now() + limits.body_stall;
        watch(connection, EPOLLIN | EPOLLRDHUP);
        // A client that sent this header holds its body back until told to go on. Telling it only
        // here, after the budget has room, leaves a waiting body with the client.
        auto expect = connection.req.get_header_value("Expect");
        if (strcasecmp(expect.c_str(), "100-continue") == 0) {
            static constexpr char go_on[] = "HTTP/1.1 100 Continue\r\n\r\n";
            // The - 1 leaves out the string's terminating zero byte.
            static_cast<void>(::send(connection.fd, go_on, sizeof go_on - 1, MSG_NOSIGNAL));
        }
    }

    // Answers with a refusal and closes, never reading the rest of the body.
    void refuse(Connection& connection, Refusal const& refusal)
    {
        // Swapped out, not assigned: an assigned string keeps its buffer.
        std::string().swap(connection.in);
        std::string().swap(connection.req.body);
        connection.body.reset();
        connection.close_after = true;
        send_answer(connection, refusal_answer(refusal));
    }

    void send_answer(Connection& connection, std::string bytes)
    {
        connection.state = State::Writing;
        connection.out = std::move(bytes);
        connection.out_at = 0;
        connection.deadline = Clock::now() + limits.write_stall;
        write_some(connection);
    }

    void write_some(Connection& connection)
    {
        while (connection.out_at < connection.out.size()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE
            // would end the process by default.
            auto const sent = ::send(connection.fd, connection.out.data() + connection.out_at, connection.out.size() - connection.out_at, MSG_NOSIGNAL);
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The socket's buffer is full. out_at keeps the place, and run() calls back here
                // when there is room again.
                watch(connection, EPOLLOUT);
                return;
            }
            if (sent <= 0)
                return close_connection(connection);
            connection.out_at += static_cast<size_t>(sent);
            // Each bit of progress renews the time, so a slow client may finish a long answer as
            // long as it keeps taking bytes.
            connection.deadline = Clock::now() + limits.write_stall;
        }
        connection.out = {};
        release_budget(connection);
        if (connection.close_after) {
            // The client may still be sending; reading a little longer keeps the answer from
            // being lost to a reset.
            ::shutdown(connection.fd, SHUT_WR);
            connection.state = State::Lingering;
            connection.deadline = Clock::now() + linger_time;
            watch(connection, EPOLLIN | EPOLLRDHUP);
            return;
        }
        // dispatch() moved the request away, so it is reset to a known state before the next head
        // is parsed into it.
        connection.req = {};
        connection.body.reset();
        connection.plan = {};
        connection.state = State::Idle;
        connection.deadline = Clock::now() + limits.idle;
        watch(connection, EPOLLIN | EPOLLRDHUP);
        // A client may send its next request without waiting for the answer. Those bytes are
        // already out of the socket, so epoll would not report them and they must be handled now.
        if (!connection.in.empty())
            advance(connection);
    }

    // Moves a connection on with the bytes it has.
    void advance(Connection& connection)
    {
        if (connection.state == State::Idle) {
            if (connection.in.empty())
                return;
            connection.state = State::Head;
            // Set once, at the first bytes, and not renewed by later ones, so sending a head byte
            // by byte gains no time.
            connection.deadline = Clock::now() + limits.head;
        }
        if (connection.state == State::Head) {
            auto const end = head_end(connection.in);
            if (!end) {
                if (connection.in.size() > max_head_bytes)
                    refuse(connection, { 431, "the request's headers are too large" });
                return;
            }
            // One read can bring the end of the head along with too many bytes before it, so a
            // complete head is measured too.
            if (*end > max_head_bytes)
                return refuse(connection, { 431, "the request's headers are too large" });
            if (auto refusal = parse_head(std::string_view(connection.in).substr(0, *end), connection.req))
                return refuse(connection, *refusal);
            // Leaves what follows the head: the start of the body or of the next request.
            connection.in.erase(0, *end);
            auto screened = screen_request(rules, connection.req);
            if (auto const* refusal = std::get_if<Refusal>(&screened))
                return refuse(connection, *refusal);
            connection.plan = std::get<BodyPlan>(screened);
            connection.keep_alive = wants_keep_alive(connection.req);
            connection.body.emplace(connection.plan);
            if (connection.body->done())
                return dispatch(connection);
            if (budget_used + body_share(connection) > limits.body_budget) {
                connection.state = State::Budget;
                // Input is not watched while waiting, so the rest of the body stays in the
                // socket's buffer and TCP slows the sender down.
                watch(connection, EPOLLRDHUP);
                budget_queue.push_back(connection.key);
                return;
            }
            begin_body(connection);
        }
        // Also reached straight from the head above, since part or all of the body may have
        // arrived in the same read.
        if (connection.state == State::Body) {
            auto taken = connection.body->take(connection.in, connection.req.body);
            if (auto const* refusal = std::get_if<Refusal>(&taken))
                return refuse(connection, *refusal);
            // take() reports how many bytes it used; the rest stays for its next call or for the
            // next request.
            connection.in.erase(0, std::get<size_t>(taken));
            if (connection.body->done())
                dispatch(connection);
        }
    }

    void dispatch(Connection& connection)
    {
        connection.state = State::Handling;
        // Nothing more is read until the answer is out; the socket's buffer holds what comes.
        watch(connection, EPOLLRDHUP);
        {
            std::lock_guard lock(jobs_lock);
            // The job gets its own copy of the key and of keep_alive, because a handler must not
            // look at a Connection the loop may close meanwhile.
            jobs.push_back({ connection.key, std::move(connection.req), connection.keep_alive });
        }
        jobs_changed.notify_one();
    }

    void on_readable(Connection& connection)
    {
        char buffer[read_size];
        for (;;) {
            bool const reading = connection.state == State::Idle || connection.state == State::Head || connection.state == State::Body
                || connection.state == State::Lingering;
            // Checked on each turn, since advance() may have moved the connection to a state in
            // which nothing more should be read.
            if (!reading)
                return;
            // A head is read in small steps so that it is never held past its bound.
            size_t const want = connection.state == State::Body || connection.state == State::Lingering ? read_size : std::min(read_size, max_head_bytes + 1);
            auto const got = ::recv(connection.fd, buffer, want, 0);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            // Zero means the client has finished sending, which closes the connection even in the
            // middle of a request.
            if (got <= 0)
                return close_connection(connection);
            // Lingering bytes are thrown away and do not renew the deadline, so the wait ends
            // after linger_time however much arrives.
            if (connection.state == State::Lingering)
                continue;
            connection.in.append(buffer, static_cast<size_t>(got));
            if (connection.state == State::Body)
                connection.deadline = Clock::now() + limits.body_stall;
            // Copied first, because advance() may close the connection and leave the reference
            // dangling.
            auto const key = connection.key;
            advance(connection);
            if (!connections.contains(key))
                return;
        }
    }

    void accept_all()
    {
        for (;;) {
            int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                return;
            // Accepted and closed at once; left in the backlog, it would make epoll report the
            // listening socket again and again.
            if (connections.size() >= limits.max_connections) {
                ::close(fd);
                continue;
            }
            int yes = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            auto connection = std::make_unique<Connection>();
            connection->fd = fd;
            connection->key = next_key++;
            connection->deadline = Clock::now() + limits.idle;
            watch(fd, connection->key, EPOLLIN | EPOLLRDHUP, EPOLL_CTL_ADD);
            connections.emplace(connection->key, std::move(connection));
        }
    }

    void take_answers()
    {
        uint64_t count = 0;
        // The counter is cleared before the answers are taken. The other way round, an answer
        // pushed in between would have its wake-up wiped out and sit there until another came.
        static_cast<void>(::read(wake_fd, &count, sizeof count));
        std::vector<Answer> ready;
        {
            std::lock_guard lock(answers_lock);
            ready.swap(answers);
        }
        for (auto& answer : ready) {
            auto it = connections.find(answer.key);
            if (it == connections.end())
                continue;
            it->second->close_after = !answer.keep_alive;
            send_answer(*it->second, std::move(answer.bytes));
        }
    }

    void drop_late(Clock::time_point now)
    {
        // Gathered first, because closing erases from the map being walked.
        std::vector<Connection*> late;
        for (auto& [key, connection] : connections) {
            bool const timed = connection->state != State::Handling && connection->state != State::Budget;
            if (timed && now > connection->deadline)
                late.push_back(connection.get());
        }
        for (auto* connection : late) {
            if (connection->state == State::Head || connection->state == State::Body) {
                auto const answer = refusal_answer({ 408, "the request came too slowly" });
                // One attempt that does not wait: a client too slow to send must not hold up the
                // loop while it is told so.
                static_cast<void>(::send(connection->fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT));
            }
            close_connection(*connection);
        }
    }

    bool run()
    {
        if (listen_fd < 0)
            return false;
        for (int i = 0; i < limits.handler_threads; ++i)
            handlers.emplace_back([this] { handle_requests(); });
        epoll_event events[256];
        auto last_sweep = Clock::now();
        while (!stopping) {
            // The 250 ms limit lets deadlines be checked when no events come. A failed wait gives
            // -1, and the loop below then does nothing.
            int const count = epoll_wait(epoll_fd, events, 256, 250);
            for (int i = 0; i < count && !stopping; ++i) {
                auto const key = events[i].data.u64;
                if (key == listen_key) {
                    accept_all();
                    continue;
                }
                if (key == wake_key) {
                    take_answers();
                    continue;
                }
                auto it = connections.find(key);
                // An earlier event of the same batch may have closed this connection.
                if (it == connections.end())
                    continue;
                auto& connection = *it->second;
                auto const flags = events[i].events;
                if (flags & EPOLLOUT && connection.state == State::Writing)
                    write_some(connection);
                else if (flags & EPOLLIN)
                    on_readable(connection);
                else if (flags & (EPOLLERR | EPOLLHUP | EPOLLRDHUP)) {
                    // The client went away; an answer in the making is dropped when it comes.
                    if (connection.state == State::Handling) {
                        // epoll reports errors and hang-ups even when not asked for them, so a
                        // socket left in would wake the loop constantly until the handler
                        // finished.
                        watch(connection.fd, connection.key, 0, EPOLL_CTL_DEL);
                        connection.detached = true;
                    }
                    else
                        close_connection(connection);
                }
            }
            auto const now = Clock::now();
            if (now - last_sweep > std::chrono::milliseconds(250)) {
                drop_late(now);
                last_sweep = now;
            }
        }
        {
            // Taking the lock after stopping is set means that each handler has either seen the
            // flag or is already waiting when the notice below goes out. Requests still queued are
            // dropped unanswered.
            std::lock_guard lock(jobs_lock);
            jobs.clear();
        }
        jobs_changed.notify_all();
        for (auto& thread : handlers)
            thread.join();
        return true;
    }
};

Server::Server(RequestRules rules, Router router, ServerLimits limits)
    : m_loop(std::make_unique<Loop>(std::move(rules), std::move(router), limits))
{
}

// Defined here because the header only declares Loop, and destroying the unique_ptr needs the full
// type.
Server::~Server() = default;

bool Server::bind_to_port(std::string const& host, int port) { return m_loop->bind(host, port); }

int Server::bind_to_any_port(std::string const& host) { return m_loop->bind(host, 0) ? m_loop->bound_port() : -1; }

bool Server::listen_after_bind() { return m_loop->run(); }

void Server::stop()
{
    m_loop->stopping = true;
    m_loop->jobs_changed.notify_all();
    // Ends the loop's wait at once instead of after up to 250 ms.
    m_loop->wake();
}

}
