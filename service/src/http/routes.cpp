// Every route of the service in one place: the API, the stored files and the page.

#include "http/server.h"

#include "cutout/cutout.h"
#include "cutout/photo_cache.h"
#include "cutout/segment.h"
#include "http/admission.h"
#include "http/media.h"
#include "http/request_rules.h"
#include "http/requests.h"
#include "http/views.h"
#include "jobs/job_runner.h"
#include "jobs/packages.h"
#include "page_server.h"
#include "random_hex.h"

#include <algorithm>
#include <httplib.h>
#include <mutex>
#include <semaphore>
#include <unordered_map>

namespace zub::http {

namespace {

using httplib::Request;
using httplib::Response;

// Sent only when the job queue is full; a store failure asks for 5 seconds and a busy cutter for
// 10.
constexpr int retry_after_seconds = 30;

// Cutting is the heaviest thing a request does: two at a time, eight more waiting.
Turns cutout_turns { 2, 8 };
// Starts to count once the request has its turn, so time spent in line comes on top of it.
constexpr std::chrono::seconds cutout_time_limit { 30 };

// The no-store header matters for answers that change between two calls, such as a job's progress
// or a user's current pet.
void answer(Response& res, int status, Json const& body)
{
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(body.dump(), "application/json");
}

// Handlers refuse through here so that a client finds the reason at the same place, error.message,
// whatever the status.
void refuse(Response& res, Refusal const& refusal) { answer(res, refusal.status, error_body(refusal.message)); }

// Reached when take() gives no turn. With two cuts running and eight requests in line, the
// eleventh ends here, before any cutting work is done for it.
void busy_cutting(Response& res)
{
    res.set_header("Retry-After", "10");
    refuse(res, { 503, "the service is busy cutting other photos; try again in a few seconds" });
}

// Reached when finish_within comes back empty. The turn was moved into that call, so there is
// nothing to give back here.
void too_slow_cutting(Response& res)
{
    res.set_header("Retry-After", "10");
    refuse(res, { 503, "cutting this photo took too long; try again shortly" });
}

// The GET endpoints are read by the desktop pet's page from its own private origin.
void allow_cross_origin_reads(Response& res) { res.set_header("Access-Control-Allow-Origin", "*"); }

// The accepted value becomes part of the media addresses in the answers, so only characters of
// host names, ports and bracketed IPv6 literals pass. A slash, a space or an '@' fails the whole
// value. Only the characters are checked, not whether they form a real host.
bool is_host_header(std::string_view host)
{
    return !host.empty() && host.size() <= 255 && std::ranges::all_of(host, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    });
}

// The origin the request came in on, so addresses work through a proxy or another port.
std::string request_origin(ServiceContext const& context, Request const& req)
{
    // A missing header reads as an empty string, which is_host_header turns down, so such a
    // request gets the configured fallback origin.
    auto const host = req.get_header_value("Host");
    if (!is_host_header(host))
        return context.fallback_origin;
    // A proxy that ends TLS speaks plain HTTP to this service and reports the outer scheme in this
    // header. Only the exact value "https" switches the scheme; an absent header means http.
    auto const forwarded = req.get_header_value("X-Forwarded-Proto");
    return (forwarded == "https" ? "https://" : "http://") + host;
}

// The id comes back later in a URL, and get_action_pack looks up only ids that pass is_valid_id.
// Keep to the characters that check allows if the form changes.
std::string new_job_id() { return "job-" + random_hex<12>(); }

// Returns a pointer into the caller's object, so checked must be a named local that outlives every
// use of the result. Null means the refusal is already written to res and the handler has only to
// return.
template<typename T>
T const* unless_refused(Checked<T> const& checked, Response& res)
{
    if (auto const* refusal = std::get_if<Refusal>(&checked)) {
        refuse(res, *refusal);
        return nullptr;
    }
    return &std::get<T>(checked);
}

// Call this before reading the value of a store or media result. True means the 503 is already
// written and the handler must return; the detailed error goes to the log, while the client gets a
// general message.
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

// Decoded photos kept for refining a cut: a few minutes of visitors' work at most, and no
// more memory than a handful of large photos.
cutout::PhotoCache photo_cache { 24, 400u * 1024 * 1024 };

constexpr std::string_view no_subject_message = "照片里没有找到主体，换一张试试";

// A cut made under a turn, with the id its photo is kept under for refining.
struct KeptCut {
    // Key into photo_cache. The client receives it with the candidates and sends it back to
    // post_refine along with the strokes.
    std::string photo_id;
    // Kept separately because the photo itself has been moved into the cache by the time the
    // answer needs its width and height.
    cv::Size size;
    std::vector<cutout::Candidate> cut;
};

// Stores the candidates' pictures and answers with them; the photo's id lets the visitor
// refine the cut with strokes.
void answer_candidates(ServiceContext& context, Request const& req, Response& res, std::string const& pet_id, std::string const& photo_id,
    cv::Size photo_size, std::vector<cutout::Candidate> const& cut)
{
    // Each cut plain and over a white sticker border: both may become the pet's picture.
    std::vector<store::CandidateRecord> records, outlines;
    // The results run parallel to cut: encoded[i] holds the three pictures of cut[i].
    auto const encoded = cutout::encode_candidates(cut);
    for (size_t i = 0; i < cut.size(); ++i) {
        auto const& candidate = cut[i];
        auto picture = context.media.put(encoded[i].picture, "png");
        auto preview = context.media.put(encoded[i].preview, "png");
        auto outline = context.media.put(encoded[i].outline, "png");
        // The check stops at the first failure, so res is answered once. Candidate records are
        // added only after the loop, so a failure here leaves no record that post_action_pack
        // could find.
        if (store_failed(picture, res) || store_failed(preview, res) || store_failed(outline, res))
            return;
        auto const now = jobs::wall_clock_ms();
        records.push_back({ *picture, *preview, candidate.key, candidate.label, pet_id, now });
        // The outline is a candidate of its own with its own picture, but it shares the plain
        // cut's preview. A cut with key "a" gives the records "a" and "a-outline".
        outlines.push_back({ *outline, *preview, candidate.key + "-outline", candidate.label, pet_id, now });
    }
    std::vector<store::CandidateRecord> all = records;
    all.insert(all.end(), outlines.begin(), outlines.end());
    // The records must be stored before the answer goes out: the client may name one of these
    // pictures in an action-pack request at once, and find_candidate has to know it.
    if (store_failed(context.store.add_candidates(all), res))
        return;

    auto const origin = request_origin(context, req);
    auto const box_of = [](cv::Rect const& box) { return Json { { "x", box.x }, { "y", box.y }, { "width", box.width }, { "height", box.height } }; };
    // Made an array up front so that an empty cut answers with [] and not with null.
    Json candidates = Json::array();
    for (size_t i = 0; i < records.size(); ++i) {
        auto const& record = records[i];
        // Joins both records of one cut by their index, so three cuts are stored as six records
        // but answered as three entries.
        candidates.push_back({ { "key", record.key }, { "url", media_url(origin, record.picture) },
            { "preview_url", media_url(origin, record.preview) }, { "label", record.label }, { "box", box_of(cut[i].box) },
            { "outline_url", media_url(origin, outlines[i].picture) }, { "outline_box", box_of(cut[i].outline_box) } });
    }
    Json const photo { { "id", photo_id }, { "width", photo_size.width }, { "height", photo_size.height } };
    answer(res, 200, Json { { "ok", true }, { "pet_id", pet_id }, { "photo", photo }, { "candidates", std::move(candidates) } });
}

// Checks the request before it asks for a turn, so a malformed or oversized upload takes no place
// in the line. Decoding, cutting and caching run under the turn and the time limit; encoding and
// storing the results come afterwards, in answer_candidates.
void post_candidates(ServiceContext& context, Request const& req, Response& res)
{
    auto const checked = read_candidates_request(req.body);
    auto const* request = unless_refused(checked, res);
    if (!request)
        return;
    // This measures the file as sent. Decoding has to wait for a turn, because the pixels can take
    // far more memory than the compressed bytes.
    if (request->image.size() > cutout::max_photo_bytes)
        return refuse(res, { 413, "the photo is larger than 25 MB" });

    auto turn = cutout_turns.take();
    if (!turn)
        return busy_cutting(res);
    // The lambda holds its own copy of the image and a share of the model, because the cut may
    // still be running after this handler has answered and its locals are gone. The result has two
    // layers: an empty cut means the time ran out, a Refusal inside it means the photo was turned
    // down.
    auto cut = finish_within<Checked<KeptCut>>(cutout_time_limit, std::move(turn),
        [image = request->image, model = context.cutout_model]() -> Checked<KeptCut> {
            auto photo = cutout::decode_photo(image);
            if (!photo)
                return Refusal { 422, "这个文件不是能打开的图片（请用 PNG、JPEG 或 WebP 照片）: " + photo.error() };
            // Tested before make_candidates, so a photo with nothing to find does not cost a full
            // cut.
            if (cutout::is_featureless(*photo))
                return Refusal { 422, std::string(no_subject_message) };
            // Handed to make_candidates and then cached beside the photo, so that post_refine can
            // pass it in again.
            auto memory = std::make_shared<cutout::CutMemory>();
            KeptCut kept;
            kept.cut = cutout::make_candidates(*photo, {}, memory.get(), model.get());
            // Must come before the next statement, which moves the photo away.
            kept.size = photo->size();
            kept.photo_id = photo_cache.put({ std::move(*photo), std::move(memory) });
            return kept;
        });
    if (!cut)
        return too_slow_cutting(res);
    // The pointer leads into cut, which therefore has to live until answer_candidates is done.
    auto const* kept = unless_refused(*cut, res);
    if (!kept)
        return;
    answer_candidates(context, req, res, request->pet_id, kept->photo_id, kept->size, kept->cut);
}

// The photo cut again with the visitor's strokes as sure subject and sure background.
void post_refine(ServiceContext& context, Request const& req, Response& res)
{
    auto const checked = read_refine_request(req.body);
    auto const* request = unless_refused(checked, res);
    if (!request)
        return;
    // The request carries an id and strokes but no image, so a photo the cache has dropped can
    // only be uploaded again. The cut below captures kept by value, since it may outlast this
    // handler.
    auto const kept = photo_cache.get(request->photo_id);
    if (!kept)
        return refuse(res, { 404, "this photo is no longer kept here; upload it again" });
    cv::Mat const& photo = kept->photo;
    // Points are clipped to the photo: a stroke may start or end past its edge.
    std::vector<cutout::Mark> marks;
    for (auto const& mark : request->marks) {
        // The reference is good only until the next emplace_back, which may move the vector's
        // elements; it is used within this one pass.
        cutout::Mark& out = marks.emplace_back(cutout::Mark { mark.keep, mark.radius, {} });
        // Clamping happens in floating point, before the conversion, so a huge coordinate cannot
        // overflow the int. In a photo of 800 by 600 the point (-5, 650.7) becomes (0, 599), the
        // nearest pixel inside.
        for (auto [x, y] : mark.points)
            out.points.emplace_back(int(std::clamp(x, 0.0, photo.cols - 1.0)), int(std::clamp(y, 0.0, photo.rows - 1.0)));
    }
    // Refining draws on the same turns as first cuts, so the limit of two at a time covers both
    // together.
    auto turn = cutout_turns.take();
    if (!turn)
        return busy_cutting(res);
    // No Checked layer is needed here: the photo was decoded and accepted on upload, so the only
    // failure left to report is running out of time.
    auto cut = finish_within<std::vector<cutout::Candidate>>(cutout_time_limit, std::move(turn),
        [kept, marks = std::move(marks), model = context.cutout_model]() {
            // A copy of the memory's headers: the cut only reads what they share.
            cutout::CutMemory memory = kept->memory ? *kept->memory : cutout::CutMemory {};
            // The pointer leads to the local copy, so fields that make_candidates replaces do not
            // reach the cached entry, and two refines of one photo do not assign to the same
            // object. Strokes are not cached either: each refine uses just those in its own
            // request.
            return cutout::make_candidates(kept->photo, marks, &memory, model.get());
        });
    if (!cut)
        return too_slow_cutting(res);
    // The photo keeps its id, so the visitor can refine again from the same upload. The new cuts
    // are stored as further candidates.
    answer_candidates(context, req, res, request->pet_id, request->photo_id, photo.size(), *cut);
}

// Turns a chosen candidate picture into a queued job. The order matters: the picture is looked up
// first, then the job is stored, and only then is the runner woken and the client answered.
void post_action_pack(ServiceContext& context, Request const& req, Response& res)
{
    auto const checked = read_action_pack_request(req.body);
    auto const* request = unless_refused(checked, res);
    if (!request)
        return;
    auto candidate = context.store.find_candidate(request->picture);
    if (store_failed(candidate, res))
        return;
    // The result has two layers: a store failure was answered above with 503, while an empty
    // optional means the client named an unknown picture.
    if (!candidate->has_value())
        return refuse(res, { 422, "image_url does not name a candidate picture of this service" });

    auto const& package = jobs::package_for(request->package_key);
    // The job copies the package's action keys, so it carries its own list of work and does not
    // refer back to the package.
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
    // The limit travels in the same call as the job. Counting in one call and adding in another
    // would let two requests both take the last place.
    auto added = context.store.add_job(job, context.max_waiting_jobs);
    if (store_failed(added, res))
        return;
    // A full queue is a normal outcome of add_job and not an error, so store_failed lets it
    // through and it needs this check.
    if (*added == store::AddJobResult::QueueFull) {
        res.set_header("Retry-After", std::to_string(retry_after_seconds));
        return refuse(res, { 503, "too many action packs are waiting; try again in a minute" });
    }
    // Must follow add_job: a worker woken earlier would find nothing to claim and go back to
    // waiting. Without this call an idle worker would notice the job only at its next poll, up to
    // two seconds later.
    context.job_queued();
    // Answered as queued, even if a worker has already picked it up.
    store::JobRecord queued;
    // Filled from the job at hand, which saves reading it back from the store. Fields not set
    // here, such as status and completed, keep the record's defaults.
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
    // Returns a copy, so the caller can use the body after the lock is released, even if keep()
    // clears the map meanwhile.
    std::optional<std::string> find(std::string const& key)
    {
        std::lock_guard lock(m_lock);
        auto it = m_bodies.find(key);
        return it == m_bodies.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    void keep(std::string key, std::string body)
    {
        std::lock_guard lock(m_lock);
        // A full map is emptied in one go, with no tracking of age. Nothing is lost by it: the
        // next poll for a dropped job reads the store and keeps the answer again.
        if (m_bodies.size() >= 1024)
            m_bodies.clear();
        // If two pollers build the same answer at once, emplace leaves the first in place.
        m_bodies.emplace(std::move(key), std::move(body));
    }

private:
    // Guards m_bodies, as requests are answered on several threads.
    std::mutex m_lock;
    std::unordered_map<std::string, std::string> m_bodies;
};

FinishedJobAnswers finished_job_answers;

// Looks in finished_job_answers first and goes to the store only on a miss. A finished job already
// kept there is thus answered even while the store is away.
void get_action_pack(ServiceContext& context, Request const& req, Response& res)
{
    allow_cross_origin_reads(res);
    // Set here because both successful paths write the body directly and do not pass through
    // answer().
    res.set_header("Cache-Control", "no-store");
    std::string const id = req.matches[1];
    auto const origin = request_origin(context, req);
    // The body holds absolute media addresses, so one job asked for through two hosts has two
    // different bodies. Without the origin in the key, one client would get the other's addresses.
    auto const key = id + " " + origin;
    if (auto body = finished_job_answers.find(key)) {
        res.status = 200;
        res.set_content(std::move(*body), "application/json");
        return;
    }
    // An id that breaks the rules is treated as an unknown job and gets the same 404, without a
    // call to the store.
    auto job = is_valid_id(id) ? context.store.find_job(id) : Expected<std::optional<store::JobRecord>>(std::nullopt);
    if (store_failed(job, res))
        return;
    if (!job->has_value())
        return refuse(res, { 404, "no such action-pack job" });
    auto body = job_body(**job, origin).dump();
    auto const status = (*job)->status;
    // Only final states may be kept; a kept "running" answer would be repeated to pollers after
    // the job had finished. The body is copied here because it is moved into the response below.
    if (status == store::JobStatus::Succeeded || status == store::JobStatus::Partial || status == store::JobStatus::Failed)
        finished_job_answers.keep(key, body);
    res.status = 200;
    res.set_content(std::move(body), "application/json");
}

// user_id from the query, checked; a refusal already answered otherwise.
std::optional<std::string> user_id_of(Request const& req, Response& res)
{
    auto const user_id = req.get_param_value("user_id");
    // A parameter that is absent and one that is present but empty both read as "", so they share
    // this answer.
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
    // Stays null for a user the store does not know as well as for one without a current pet;
    // neither case is a 404.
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
    // An array from the start, so a user without pets gets [] and not null.
    Json list = Json::array();
    for (auto const& pet : *pets)
        list.push_back(pet_summary(pet, origin));
    answer(res, 200, Json { { "ok", true }, { "pets", std::move(list) } });
}

// Builds on the same action_manifest that job_body embeds, so a client reads one shape from either
// endpoint; pet_name is added only here.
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
    // Reading the queue's depth doubles as the test of whether the store answers.
    auto depth = context.store.queue_depth();
    if (!depth) {
        // Uses answer() and not refuse(), because the usual error body gains a "store" part here.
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
    // Unlike no-store, no-cache lets the browser keep the page but makes it check with the server
    // before using it again.
    res.set_header("Cache-Control", "no-cache");
    res.set_content(std::move(page->body), std::string(page->content_type));
}

struct ErrorText {
    int status;
    std::string_view message;
};

// Searched by status in the error-body hook of make_server; a status without an entry gets "the
// request failed".
constexpr ErrorText error_texts[] {
    { 400, "the request is malformed" },
    { 404, "not found" },
    { 405, "this method is not allowed here" },
    { 413, "the request body is too large (a photo may have at most 25 MB)" },
    { 416, "the requested range cannot be served" },
};

}

// The catch-all patterns stand after the specific routes they also match, and "/.*" stands last.
// With patterns tried in turn, as httplib does, moving one up would hide the routes below it.
std::unique_ptr<Server> make_server(ServiceContext& context)
{
    Router s;
    s.set_early([&context](Request const& req, Response& res) { return serve_stored_file(context, req, res); });
    // Refusals without a body of their own (an unknown route) get the same JSON shape.
    s.set_error_body([](Response& res) {
        auto it = std::ranges::find(error_texts, res.status, &ErrorText::status);
        auto const message = it != std::end(error_texts) ? it->message : std::string_view("the request failed");
        res.set_content(error_body(message).dump(), "application/json");
    });

    // Fits the three-argument handlers to the two-argument form the router takes. The context is
    // held by reference, the handler pointer by value.
    auto bind = [&context](void (*handler)(ServiceContext&, Request const&, Response&)) {
        return [&context, handler](Request const& req, Response& res) { handler(context, req, res); };
    };
    s.Post("/api/pet-cutout/candidates", bind(post_candidates));
    s.Post("/api/pet-cutout/refine", bind(post_refine));
    s.Post("/api/pet-video/action-pack", bind(post_action_pack));
    // The group takes one path segment and reaches the handler as req.matches[1]. An id containing
    // a slash does not match and falls through to the API's 404.
    s.Get(R"(/api/pet-video/action-pack/([^/]+))", bind(get_action_pack));
    s.Get("/api/user/profile", bind(get_profile));
    s.Get("/api/pets", bind(get_pets));
    s.Get(R"(/api/pets/([^/]+)/action-manifest)", bind(get_manifest));
    s.Get("/api/health", bind(get_health));
    // Without this, an unknown API path would go on to get_page and be looked up as part of the
    // page.
    s.Get("/api/.*", [](Request const&, Response& res) {
        allow_cross_origin_reads(res);
        refuse(res, { 404, "no such API endpoint" });
    });
    s.Post("/api/.*", [](Request const&, Response& res) { refuse(res, { 404, "no such API endpoint" }); });
    // Only the reads are open to other origins; the POST endpoints take no preflight.
    s.Options("/api/.*", [&context](Request const& req, Response& res) {
        // A path counts as a POST endpoint when body_limit_for grants it a body. A new POST route
        // needs a limit there, or its preflight is answered as if it were a read.
        bool const posts = body_limit_for("POST", req.path).max_bytes > 0;
        if (posts && is_configured_origin(context.rules, req.get_header_value("Origin"))) {
            // Names the one origin that asked, so Vary must tell caches that the answer differs by
            // origin. Content-Type has to be allowed because browsers ask first before they send
            // JSON across origins.
            res.set_header("Access-Control-Allow-Origin", req.get_header_value("Origin"));
            res.set_header("Access-Control-Allow-Methods", "POST");
            res.set_header("Access-Control-Allow-Headers", "Content-Type");
            res.set_header("Vary", "Origin");
            res.status = 204;
            return;
        }
        if (posts) {
            res.set_header("Allow", "POST");
            return refuse(res, { 405, "this endpoint answers its own origin only" });
        }
        allow_cross_origin_reads(res);
        res.set_header("Access-Control-Allow-Methods", "GET");
        res.status = 204;
    });
    s.Get("/.*", bind(get_page));
    // The router is moved into the server, so routes must be added before this line.
    return std::make_unique<Server>(context.rules, std::move(s), ServerLimits { .handler_threads = context.http_threads });
}

}
