/*
 * Answers a request through the early hook or else the first route, in order of registration,
 * whose method and whole path match. Captures reach the handler in req.matches. An unset status of
 * -1 becomes 200.
 */
#include "http/router.h"

#include <httplib.h>

namespace zub::http {

void Router::dispatch(httplib::Request& req, httplib::Response& res) const
{
    bool answered = m_early && m_early(req, res);
    auto const method = req.method == "HEAD" ? std::string("GET") : req.method;
    for (auto const& route : m_routes) {
        if (answered)
            break;
        if (route.method == method && std::regex_match(req.path, req.matches, route.pattern)) {
            route.handler(req, res);
            answered = true;
        }
    }
    if (!answered)
        res.status = 404;
    if (res.status == -1)
        res.status = 200;
    if (res.status >= 400 && res.body.empty() && m_error_body)
        m_error_body(res);
}

}
