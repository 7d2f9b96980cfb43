#pragma once
// The API's request bodies, read and checked before anything acts on them. A refusal carries
// the HTTP status it is answered with and a message for the visitor.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zub::http {

struct Refusal {
    int status;
    std::string message;
};

template<typename T>
using Checked = std::variant<T, Refusal>;

// The largest request body: a 25 MB photo as a base64 data URL, with room for the JSON around it.
inline constexpr size_t max_body_bytes = 36 * 1024 * 1024;

struct CandidatesRequest {
    std::string pet_id;
    std::string pet_name;
    std::vector<unsigned char> image; // the photo's bytes
};

// A visitor's stroke as sent: photo pixels, not yet clipped to the photo.
struct RefineMark {
    bool keep = true;
    int radius = 1;
    std::vector<std::pair<double, double>> points;
};

struct RefineRequest {
    std::string photo_id;
    std::string pet_id;
    std::string pet_name;
    std::vector<RefineMark> marks;
};

inline constexpr size_t max_refine_marks = 64;
inline constexpr size_t max_refine_points = 4096;
inline constexpr int max_mark_radius = 500;

struct ActionPackRequest {
    std::string picture; // the media name of the candidate picture that image_url names
    std::string pet_name;
    std::string pet_id;
    std::string run_id;
    std::string user_id;
    std::string package_key;
};

// Ids that the service stores and echoes: 1 to 64 of A-Z a-z 0-9 _ . - and not starting with '.'.
bool is_valid_id(std::string_view);

// The media name ("<hash>.png") an address names: an absolute http(s) address of any host,
// or an absolute path, whose path is /media/<name>; nothing for any other address.
std::optional<std::string> media_name_of_address(std::string_view address);

// Standard base64, padded; the payload of a base64 data URL, or bare base64.
std::optional<std::vector<unsigned char>> decode_base64_data(std::string_view text);

Checked<CandidatesRequest> read_candidates_request(std::string_view body);
Checked<ActionPackRequest> read_action_pack_request(std::string_view body);
Checked<RefineRequest> read_refine_request(std::string_view body);

}
