#pragma once
// The JSON the API answers with, built from store records. Media addresses are absolute,
// on the origin the request came in on.

#include "store/store.h"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace zub::http {

using Json = nlohmann::ordered_json;

Json error_body(std::string_view message);

// "<origin>/media/<name>"
std::string media_url(std::string_view origin, std::string_view name);

// ISO 8601 in UTC with milliseconds: "2026-06-21T14:35:18.632Z".
std::string iso_time(store::Millis);

// The finished pack of a pet as an action manifest: every rendered action a looping,
// transparent video, and the candidate picture as the fallback.
Json action_manifest(store::JobRecord const& pack, std::string_view origin);

// An action-pack job as it stands, with its manifest once it has finished with clips.
Json job_body(store::JobRecord const&, std::string_view origin);

Json pet_summary(store::PetRecord const&, std::string_view origin);

}
