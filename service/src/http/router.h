#pragma once
// The route table: a handler per method and path pattern, looked up once a whole request has
// been read. Handlers take cpp-httplib's request and response records.

#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace httplib {
struct Request;
struct Response;
}

namespace zub::http {

class Router {
public:
    using Handler = std::function<void(httplib::Request const&, httplib::Response&)>;
    // Answers a request before the table does; false leaves it to the table.
    using Early = std::function<bool(httplib::Request const&, httplib::Response&)>;
    // Fills the body of a refusal that has none.
    using ErrorBody = std::function<void(httplib::Response&)>;

    void Get(std::string const& pattern, Handler handler) { add("GET", pattern, std::move(handler)); }
    void Post(std::string const& pattern, Handler handler) { add("POST", pattern, std::move(handler)); }
    void Options(std::string const& pattern, Handler handler) { add("OPTIONS", pattern, std::move(handler)); }
    void set_early(Early early) { m_early = std::move(early); }
    void set_error_body(ErrorBody error_body) { m_error_body = std::move(error_body); }

    // HEAD is answered as GET; the server leaves out the body.
    void dispatch(httplib::Request&, httplib::Response&) const;

private:
    struct Route {
        std::string method;
        std::regex pattern;
        Handler handler;
    };
    void add(std::string method, std::string const& pattern, Handler handler)
    {
        m_routes.push_back({ std::move(method), std::regex(pattern), std::move(handler) });
    }

    std::vector<Route> m_routes;
    Early m_early;
    ErrorBody m_error_body;
};

}
