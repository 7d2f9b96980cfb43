/*
 * Turns store records into the JSON that clients read. Each builder works from the record and
 * origin it is given and keeps no state between calls. Media names become absolute addresses
 * through media_url, and times become text through iso_time. job_body lists a job's actions and,
 * once there are clips to play, embeds the result of action_manifest, so a finished clip appears
 * in both places. Both use add_frame_sheet, which keeps the description of a clip's frames the
 * same in each.
 */
#include "http/views.h"

#include "jobs/packages.h"

#include <ctime>

namespace zub::http {

// Joins the parts as they are, without escaping, so the origin must come without a trailing slash.
std::string media_url(std::string_view origin, std::string_view name)
{
    return std::string(origin) + "/media/" + std::string(name);
}

Json error_body(std::string_view message)
{
    // The doubled braces matter: with a single pair the library would read two strings as an
    // array, not as an object with one field.
    return Json { { "ok", false }, { "error", { { "message", message } } } };
}

std::string iso_time(store::Millis ms)
{
    // The whole seconds go to the calendar fields and the remainder is printed as three digits:
    // 1500 ms gives second 01 and ".500".
    auto const seconds = static_cast<std::time_t>(ms / 1000);
    std::tm parts {};
    // gmtime_r fills the local struct, where gmtime would use a buffer shared between threads.
    gmtime_r(&seconds, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
        parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

namespace {

// The frame sheet of a clip, when it has one: `frames_url` and its `frames` description.
void add_frame_sheet(Json& entry, store::ActionRecord const& action, std::string_view origin)
{
    if (action.sheet.empty())
        return;
    // With exceptions turned off, malformed text yields a discarded value, which is not an object.
    // The entry then gets neither field, so a client never sees frames_url without frames.
    auto layout = Json::parse(action.sheet_layout, nullptr, false);
    if (!layout.is_object())
        return;
    entry["frames_url"] = media_url(origin, action.sheet);
    entry["frames"] = std::move(layout);
}

}

Json action_manifest(store::JobRecord const& pack, std::string_view origin)
{
    Json actions = Json::object();
    for (auto const& action : pack.actions) {
        if (action.status != store::ActionStatus::Succeeded)
            continue;
        // Null for a key the action table does not hold; the clip is still listed, with priority
        // 0.
        auto const* info = jobs::find_action(action.key);
        actions[action.key] = {
            { "asset_key", action.key + "_loop" },
            { "type", "video" },
            { "src", media_url(origin, action.video) },
            { "loop", true },
            { "duration_ms", action.duration_ms },
            { "priority", info ? info->priority : 0 },
            { "transparent", true },
        };
        add_frame_sheet(actions[action.key], action, origin);
    }
    return Json {
        { "pet_id", pack.pet_id },
        { "updated_at", iso_time(pack.updated_at) },
        { "fallback", { { "asset_key", "picture" }, { "type", "image" }, { "src", media_url(origin, pack.picture) }, { "loop", true } } },
        { "actions", std::move(actions) },
    };
}

Json job_body(store::JobRecord const& job, std::string_view origin)
{
    Json actions = Json::array();
    for (auto const& action : job.actions) {
        Json entry { { "key", action.key }, { "label", jobs::action_label(action.key) }, { "status", store::to_text(action.status) } };
        // Decided by the presence of a video and not by the status, so unfinished actions simply
        // lack these fields.
        if (!action.video.empty()) {
            entry["video_url"] = media_url(origin, action.video);
            entry["poster_url"] = media_url(origin, action.poster);
            entry["duration_ms"] = action.duration_ms;
            add_frame_sheet(entry, action, origin);
        }
        if (!action.error.empty())
            entry["error"] = { { "message", action.error } };
        actions.push_back(std::move(entry));
    }
    Json body {
        { "ok", true },
        { "job_id", job.id },
        { "pet_id", job.pet_id },
        { "run_id", job.run_id },
        { "user_id", job.user_id },
        { "package_key", job.package_key },
        { "status", store::to_text(job.status) },
        { "total", job.total },
        { "completed", job.completed },
        { "failed", job.failed },
        { "actions", std::move(actions) },
        { "created_at", iso_time(job.created_at) },
        { "updated_at", iso_time(job.updated_at) },
    };
    // The manifest skips actions that did not succeed: with four of five rendered, "actions" lists
    // five entries and the manifest four.
    if (job.status == store::JobStatus::Succeeded || job.status == store::JobStatus::Partial)
        body["manifest"] = action_manifest(job, origin);
    if (job.status == store::JobStatus::Failed)
        body["error"] = { { "message", job.error } };
    return body;
}

Json pet_summary(store::PetRecord const& pet, std::string_view origin)
{
    return Json {
        { "id", pet.id },
        { "name", pet.name },
        { "picture_url", media_url(origin, pet.picture) },
        { "created_at", iso_time(pet.created_at) },
        { "updated_at", iso_time(pet.updated_at) },
    };
}

}
