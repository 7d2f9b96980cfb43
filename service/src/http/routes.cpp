// Every route of the service in one place: the API, the stored files and the page.

#include "http/server.h"

#include "cutout/cutout.h"
#include "http/media.h"
#include "http/requests.h"
#include "http/views.h"
#include "jobs/job_runner.h"
#include "jobs/packages.h"
#include "page_server.h"

#include <algorithm>
#include <httplib.h>
#include <random>
#include <mutex>
#include <semaphore>
#include <unordered_map>

namespace zub::http {

namespace {

using httplib::Request;
using httplib::Response;

constexpr int retry_after_seconds = 30;

// Cutting is the heaviest thing a request does; two at a time keep the HTTP threads free
// for status reads on a small machine.
std::counting_semaphore<> cutout_slots { 2 };

void answer(Response& res, int status, Json const& body)
{
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(body.dump(), "application/json");
}

void refuse(Response& res, Refusal const& refusal) { answer(res, refusal.status, error_body(refusal.message)); }

// The GET endpoints are read by the desktop pet's page from its own private origin.
void allow_cross_origin_reads(Response& res) { res.set_header("Access-Control-Allow-Origin", "*"); }

bool is_host_header(std::string_view host)
{
    return !host.empty() && host.size() <= 255 && std::ranges::all_of(host, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    });
}

// The origin the request came in on, so addresses work through a proxy or another port.
std::string request_origin(ServiceContext const& context, Request const& req)
{
    auto const host = req.get_header_value("Host");
    if (!is_host_header(host))
        return context.fallback_origin;
    auto const forwarded = req.get_header_value("X-Forwarded-Proto");
    return (forwarded == "https" ? "https://" : "http://") + host;
}

std::string new_job_id()
{
    static thread_local std::mt19937_64 random { std::random_device {}() };
    char text[40];
    std::snprintf(text, sizeof text, "job-%016llx%08llx", static_cast<unsigned long long>(random()),
        static_cast<unsigned long long>(random() & 0xffffffffu));
    return text;
}

template<typename T>
T const* unless_refused(Checked<T> const& checked, Response& res)
{
    if (auto const* refusal = std::get_if<Refusal>(&checked)) {
        refuse(res, *refusal);
        return nullptr;
    }
    return &std::get<T>(checked);
}

template<typename T>
bool store_failed(Expected<T> const& result, Response& res)
{
    if (result)
        return false;
    std::fprintf(stderr, "zub-pet-service: store: %s\n", result.error().c_str());
    // Most often the database is away for a moment; the client may try again shortly.
    res.set_header("Retry-After", "5");
    answer(res, 503, error_body("the service cannot reach its store right now; try again shortly"));
    return true;
}

void post_candidates(ServiceContext& context, Request const& req, Response& res)
{
    auto const checked = read_candidates_request(req.body);
    auto const* request = unless_refused(checked, res);
    if (!request)
        return;
    if (request->image.size() > cutout::max_photo_bytes)
        return refuse(res, { 413, "the photo is larger than 25 MB" });

    std::vector<store::CandidateRecord> records;
    {
        cutout_slots.acquire();
        struct Release {
            ~Release() { cutout_slots.release(); }
        } release;
        auto photo = cutout::decode_photo(request->image);
        if (!photo)
            return refuse(res, { 422, "the image cannot be decoded: " + photo.error() });
        for (auto const& candidate : cutout::make_candidates(*photo)) {
            auto picture = context.media.put(cutout::encode_png(candidate.picture), "png");
            auto preview = context.media.put(cutout::encode_png(cutout::preview_of(candidate.picture)), "png");
            if (store_failed(picture, res) || store_failed(preview, res))
                return;
            records.push_back({ *picture, *preview, candidate.key, candidate.label, request->pet_id, jobs::wall_clock_ms() });
        }
    }
    if (store_failed(context.store.add_candidates(records), res))
        return;

    auto const origin = request_origin(context, req);
    Json candidates = Json::array();
    for (auto const& record : records) {
        candidates.push_back({ { "key", record.key }, { "url", media_url(origin, record.picture) },
            { "preview_url", media_url(origin, record.preview) }, { "label", record.label } });
    }
    answer(res, 200, Json { { "ok", true }, { "pet_id", request->pet_id }, { "candidates", std::move(candidates) } });
}

void post_action_pack(ServiceContext& context, Request const& req, Response& res)
{
    auto const checked = read_action_pack_request(req.body);
    auto const* request = unless_refused(checked, res);
    if (!request)
        return;
    auto candidate = context.store.find_candidate(request->picture);
    if (store_failed(candidate, res))
        return;
    if (!candidate->has_value())
        return refuse(res, { 422, "image_url does not name a candidate picture of this service" });

    auto const& package = jobs::package_for(request->package_key);
    store::NewJob job {
        .id = new_job_id(),
        .pet_id = request->pet_id,
        .run_id = request->run_id,
        .user_id = request->user_id,
        .pet_name = request->pet_name,
        .package_key = std::string(package.key),
        .picture = request->picture,
        .action_keys = { package.action_keys.begin(), package.action_keys.end() },
        .now = jobs::wall_clock_ms(),
    };
    auto added = context.store.add_job(job, context.max_waiting_jobs);
    if (store_failed(added, res))
        return;
    if (*added == store::AddJobResult::QueueFull) {
        res.set_header("Retry-After", std::to_string(retry_after_seconds));
        return refuse(res, { 503, "too many action packs are waiting; try again in a minute" });
    }
    context.job_queued();
    // Answered as queued, even if a worker has already picked it up.
    store::JobRecord queued;
    queued.id = job.id;
    queued.pet_id = job.pet_id;
    queued.run_id = job.run_id;
    queued.user_id = job.user_id;
    queued.package_key = job.package_key;
    queued.picture = job.picture;
    queued.total = static_cast<int>(job.action_keys.size());
    queued.created_at = queued.updated_at = job.now;
    for (auto const& key : job.action_keys) {
        queued.actions.emplace_back();
        queued.actions.back().key = key;
    }
    answer(res, 200, job_body(queued, request_origin(context, req)));
}

// A finished job never changes again, and pollers keep asking for it: its answers are kept,
// by job and origin, up to a bound.
class FinishedJobAnswers {
public:
    std::optional<std::string> find(std::string const& key)
    {
        std::lock_guard lock(m_lock);
        auto it = m_bodies.find(key);
        return it == m_bodies.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    void keep(std::string key, std::string body)
    {
        std::lock_guard lock(m_lock);
        if (m_bodies.size() >= 1024)
            m_bodies.clear();
        m_bodies.emplace(std::move(key), std::move(body));
    }

private:
    std::mutex m_lock;
    std::unordered_map<std::string, std::string> m_bodies;
};

FinishedJobAnswers finished_job_answers;

void get_action_pack(ServiceContext& context, Request const& req, Response& res)
{
    allow_cross_origin_reads(res);
    res.set_header("Cache-Control", "no-store");
    std::string const id = req.matches[1];
    auto const origin = request_origin(context, req);
    auto const key = id + " " + origin;
    if (auto body = finished_job_answers.find(key)) {
        res.status = 200;
        res.set_content(std::move(*body), "application/json");
        return;
    }
    auto job = is_valid_id(id) ? context.store.find_job(id) : Expected<std::optional<store::JobRecord>>(std::nullopt);
    if (store_failed(job, res))
        return;
    if (!job->has_value())
        return refuse(res, { 404, "no such action-pack job" });
    auto body = job_body(**job, origin).dump();
    auto const status = (*job)->status;
    if (status == store::JobStatus::Succeeded || status == store::JobStatus::Partial || status == store::JobStatus::Failed)
        finished_job_answers.keep(key, body);
    res.status = 200;
    res.set_content(std::move(body), "application/json");
}

// user_id from the query, checked; a refusal already answered otherwise.
std::optional<std::string> user_id_of(Request const& req, Response& res)
{
    auto const user_id = req.get_param_value("user_id");
    if (user_id.empty()) {
        refuse(res, { 400, "user_id is missing" });
        return std::nullopt;
    }
    if (!is_valid_id(user_id)) {
        refuse(res, { 400, "user_id may hold only letters, digits, '_', '.' and '-' (at most 64)" });
        return std::nullopt;
    }
    return user_id;
}

void get_profile(ServiceContext& context, Request const& req, Response& res)
{
    allow_cross_origin_reads(res);
    auto const user_id = user_id_of(req, res);
    if (!user_id)
        return;
    auto user = context.store.find_user(*user_id);
    if (store_failed(user, res))
        return;
    Json current = nullptr;
    if (user->has_value() && (*user)->current_pet_id)
        current = *(*user)->current_pet_id;
    answer(res, 200, Json { { "ok", true }, { "user", { { "id", *user_id }, { "current_pet_id", current } } } });
}

void get_pets(ServiceContext& context, Request const& req, Response& res)
{
    allow_cross_origin_reads(res);
    auto const user_id = user_id_of(req, res);
    if (!user_id)
        return;
    auto pets = context.store.pets_of_user(*user_id);
    if (store_failed(pets, res))
        return;
    auto const origin = request_origin(context, req);
    Json list = Json::array();
    for (auto const& pet : *pets)
        list.push_back(pet_summary(pet, origin));
    answer(res, 200, Json { { "ok", true }, { "pets", std::move(list) } });
}

void get_manifest(ServiceContext& context, Request const& req, Response& res)
{
    allow_cross_origin_reads(res);
    std::string const id = req.matches[1];
    auto pet = is_valid_id(id) ? context.store.find_pet(id) : Expected<std::optional<store::PetPack>>(std::nullopt);
    if (store_failed(pet, res))
        return;
    if (!pet->has_value())
        return refuse(res, { 404, "no such pet" });
    if (!(*pet)->pack)
        return refuse(res, { 404, "this pet has no finished action pack yet" });
    // The pet's own name travels with its media: the desktop pet calls itself by it.
    auto manifest = action_manifest(*(*pet)->pack, request_origin(context, req));
    manifest["pet_name"] = (*pet)->pet.name;
    answer(res, 200, Json { { "ok", true }, { "pet_id", id }, { "manifest", std::move(manifest) } });
}

// For load balancers and monitoring: 200 while the store answers, with the queue's depth.
void get_health(ServiceContext& context, Request const&, Response& res)
{
    allow_cross_origin_reads(res);
    auto depth = context.store.queue_depth();
    if (!depth) {
        auto body = error_body("the store cannot be reached: " + depth.error());
        body["store"] = { { "reachable", false }, { "shared", context.store.is_shared() } };
        res.set_header("Retry-After", "5");
        return answer(res, 503, body);
    }
    answer(res, 200, Json { { "ok", true }, { "store", { { "reachable", true }, { "shared", context.store.is_shared() } } },
        { "queue", { { "waiting_jobs", depth->waiting_jobs }, { "queued_actions", depth->queued_actions }, { "running_actions", depth->running_actions } } } });
}

void get_page(ServiceContext& context, Request const& req, Response& res)
{
    auto page = answer_page_request(context.pages, req.path);
    if (!page)
        return refuse(res, { 404, "the page is not available" });
    res.set_header("Cache-Control", "no-cache");
    res.set_content(std::move(page->body), std::string(page->content_type));
}

struct ErrorText {
    int status;
    std::string_view message;
};

constexpr ErrorText error_texts[] {
    { 400, "the request is malformed" },
    { 404, "not found" },
    { 405, "this method is not allowed here" },
    { 413, "the request body is too large (a photo may have at most 25 MB)" },
    { 416, "the requested range cannot be served" },
};

}

std::unique_ptr<httplib::Server> make_server(ServiceContext& context)
{
    auto server = std::make_unique<httplib::Server>();
    auto& s = *server;
    s.new_task_queue = [threads = context.http_threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
    s.set_payload_max_length(max_body_bytes);
    s.set_keep_alive_max_count(100000);
    // Small JSON answers go out at once instead of waiting on the client's delayed ACK.
    s.set_tcp_nodelay(true);

    s.set_pre_routing_handler([&context](Request const& req, Response& res) {
        return serve_stored_file(context, req, res) ? httplib::Server::HandlerResponse::Handled : httplib::Server::HandlerResponse::Unhandled;
    });
    // Refusals made by the HTTP layer itself (an oversized body, an unknown route) get the same JSON shape.
    s.set_error_handler(httplib::Server::HandlerWithResponse([](Request const&, Response& res) {
        if (!res.body.empty())
            return httplib::Server::HandlerResponse::Unhandled;
        auto it = std::ranges::find(error_texts, res.status, &ErrorText::status);
        auto const message = it != std::end(error_texts) ? it->message : std::string_view("the request failed");
        res.set_content(error_body(message).dump(), "application/json");
        return httplib::Server::HandlerResponse::Handled;
    }));

    auto bind = [&context](void (*handler)(ServiceContext&, Request const&, Response&)) {
        return [&context, handler](Request const& req, Response& res) { handler(context, req, res); };
    };
    s.Post("/api/pet-cutout/candidates", bind(post_candidates));
    s.Post("/api/pet-video/action-pack", bind(post_action_pack));
    s.Get(R"(/api/pet-video/action-pack/([^/]+))", bind(get_action_pack));
    s.Get("/api/user/profile", bind(get_profile));
    s.Get("/api/pets", bind(get_pets));
    s.Get(R"(/api/pets/([^/]+)/action-manifest)", bind(get_manifest));
    s.Get("/api/health", bind(get_health));
    s.Get("/api/.*", [](Request const&, Response& res) {
        allow_cross_origin_reads(res);
        refuse(res, { 404, "no such API endpoint" });
    });
    s.Post("/api/.*", [](Request const&, Response& res) { refuse(res, { 404, "no such API endpoint" }); });
    // Only the reads are open to other origins; the POST endpoints take no preflight.
    s.Options("/api/.*", [](Request const& req, Response& res) {
        bool const posts = req.path == "/api/pet-cutout/candidates" || req.path == "/api/pet-video/action-pack";
        if (posts) {
            res.set_header("Allow", "POST");
            return refuse(res, { 405, "this endpoint answers its own origin only" });
        }
        allow_cross_origin_reads(res);
        res.set_header("Access-Control-Allow-Methods", "GET");
        res.status = 204;
    });
    s.Get("/.*", bind(get_page));
    return server;
}

}
