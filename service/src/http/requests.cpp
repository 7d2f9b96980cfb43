/*
 * Turns the JSON text of each API request into a typed record, or into the refusal to answer with.
 * Each reader parses the body into an object, fetches members through small helpers that return
 * either a value or a Refusal, and passes on the first refusal in its list. Nothing is stored or
 * shared between calls. Base64 pictures and media addresses are decoded by public helpers that
 * return nothing on bad input, which the readers turn into status 422.
 */
#include "http/requests.h"

#include "store/media_folder.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>

namespace zub::http {

namespace {

using nlohmann::json;

// Counted in UTF-8 bytes, not characters: a name of three-byte characters, like the default one,
// may hold 66 of them.
constexpr size_t max_name_bytes = 200;
constexpr std::string_view default_pet_name = "宠物";

Refusal bad_request(std::string message) { return Refusal { 400, std::move(message) }; }

Checked<json> parse_object(std::string_view body)
{
    // With false as the third argument, a syntax error gives a discarded value instead of an
    // exception.
    auto value = json::parse(body, nullptr, false);
    if (value.is_discarded())
        return bad_request("the request body is not valid JSON");
    if (!value.is_object())
        return bad_request("the request body must be a JSON object");
    return value;
}

// A member that must be a string when present; nothing when absent or null.
Checked<std::optional<std::string>> optional_text(json const& body, char const* name)
{
    auto it = body.find(name);
    if (it == body.end() || it->is_null())
        return std::optional<std::string> {};
    if (!it->is_string())
        return bad_request(std::string(name) + " must be a string");
    return std::optional<std::string> { it->get<std::string>() };
}

Checked<std::string> required_text(json const& body, char const* name)
{
    auto text = optional_text(body, name);
    if (auto* refusal = std::get_if<Refusal>(&text))
        return *refusal;
    auto& value = std::get<std::optional<std::string>>(text);
    // An empty string counts as missing, the same as an absent or null member.
    if (!value || value->empty())
        return bad_request(std::string(name) + " is missing");
    return *value;
}

Checked<std::string> id_member(json const& body, char const* name)
{
    auto text = required_text(body, name);
    // A refusal from required_text skips this test and is returned as it is.
    if (auto* value = std::get_if<std::string>(&text); value && !is_valid_id(*value))
        return bad_request(std::string(name) + " may hold only letters, digits, '_', '.' and '-' (at most 64)");
    return text;
}

Checked<std::string> name_member(json const& body)
{
    auto text = optional_text(body, "pet_name");
    if (auto* refusal = std::get_if<Refusal>(&text))
        return *refusal;
    auto name = std::get<std::optional<std::string>>(text).value_or("");
    if (name.size() > max_name_bytes)
        return bad_request("pet_name is too long");
    // Absent, null and empty names all become the default, so a pet always has a name.
    return name.empty() ? std::string(default_pet_name) : name;
}

int base64_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    // '=' lands here too, so padding anywhere but at the end fails the decoding.
    return -1;
}

}

bool is_valid_id(std::string_view id)
{
    // Barring a leading '.' rules out "." and ".." as well as hidden names.
    return !id.empty() && id.size() <= 64 && id.front() != '.' && std::ranges::all_of(id, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
    });
}

std::optional<std::string> media_name_of_address(std::string_view address)
{
    // The query and fragment are cut first, so "/media/x.png?v=2" is judged as "/media/x.png".
    address = address.substr(0, address.find_first_of("?#"));
    std::string_view path;
    for (std::string_view scheme : { "http://", "https://" }) {
        // The scheme is matched without regard to case. The size test comes first because
        // std::equal reads as many characters of the address as the scheme has.
        if (address.size() > scheme.size() && std::equal(scheme.begin(), scheme.end(), address.begin(),
                [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
            auto const rest = address.substr(scheme.size());
            auto const slash = rest.find('/');
            // Refuses an address with an empty host or with no path after the host.
            if (slash == 0 || slash == std::string_view::npos)
                return std::nullopt;
            path = rest.substr(slash);
        }
    }
    // An address starting with "//" names another host rather than a path here, so it is left out
    // and ends as no match.
    if (path.empty() && address.starts_with('/') && !address.starts_with("//"))
        path = address;
    constexpr std::string_view prefix = "/media/";
    if (!path.starts_with(prefix))
        return std::nullopt;
    auto const name = path.substr(prefix.size());
    if (!store::is_media_name(name) || !name.ends_with(".png"))
        return std::nullopt;
    return std::string(name);
}

std::optional<std::vector<unsigned char>> decode_base64_data(std::string_view text)
{
    if (text.starts_with("data:")) {
        auto const comma = text.find(',');
        // The first comma ends the data URL's header, which must close with ";base64"; the media
        // type before that is not checked.
        if (comma == std::string_view::npos || !text.substr(0, comma).ends_with(";base64"))
            return std::nullopt;
        text = text.substr(comma + 1);
    }
    if (text.empty() || text.size() % 4 != 0)
        return std::nullopt;
    // The length was checked with padding included, so it is removed only now. "TQ==" leaves "TQ",
    // for which one byte is reserved.
    size_t const padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    text.remove_suffix(padding);
    std::vector<unsigned char> bytes;
    bytes.reserve(text.size() * 3 / 4);
    uint32_t bits = 0;
    int bit_count = 0;
    for (char c : text) {
        int const value = base64_value(c);
        if (value < 0)
            return std::nullopt;
        // Each character adds six bits, and a byte is emitted once eight are waiting. For "TQ", 19
        // and 16 give 1232 with 12 bits; shifting right by 4 yields 77, and the 4 leftover bits
        // are dropped. Old bits running off the top of the unsigned value have already been
        // emitted.
        bits = (bits << 6) | static_cast<uint32_t>(value);
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            bytes.push_back(static_cast<unsigned char>(bits >> bit_count));
        }
    }
    return bytes;
}

Checked<CandidatesRequest> read_candidates_request(std::string_view body_text)
{
    auto parsed = parse_object(body_text);
    if (auto* refusal = std::get_if<Refusal>(&parsed))
        return *refusal;
    auto const& body = std::get<json>(parsed);
    auto pet_id = id_member(body, "pet_id");
    auto pet_name = name_member(body);
    auto image_text = required_text(body, "image_base64");
    // All members are read before any is judged, so with several faults the order of this list
    // decides which one is reported.
    for (auto* member : { &pet_id, &pet_name, &image_text }) {
        if (auto* refusal = std::get_if<Refusal>(member))
            return *refusal;
    }
    auto image = decode_base64_data(std::get<std::string>(image_text));
    if (!image)
        return Refusal { 422, "image_base64 is not a base64 data URL of a picture" };
    return CandidatesRequest { std::get<std::string>(pet_id), std::get<std::string>(pet_name), std::move(*image) };
}

Checked<ActionPackRequest> read_action_pack_request(std::string_view body_text)
{
    auto parsed = parse_object(body_text);
    if (auto* refusal = std::get_if<Refusal>(&parsed))
        return *refusal;
    auto const& body = std::get<json>(parsed);
    auto image_url = required_text(body, "image_url");
    auto user_id = id_member(body, "user_id");
    auto pet_name = name_member(body);
    auto package_key = optional_text(body, "package_key");
    // package_key is checked separately because its optional type does not fit this list of
    // pointers.
    for (auto* member : { &image_url, &user_id, &pet_name }) {
        if (auto* refusal = std::get_if<Refusal>(member))
            return *refusal;
    }
    if (auto* refusal = std::get_if<Refusal>(&package_key))
        return *refusal;

    // The pet is named by pet_id, with run_id standing in for it.
    ActionPackRequest request;
    // id_member would refuse an absent or empty id, but either of these may be left out as long as
    // the other is given, so only a non-empty value is validated.
    for (char const* name : { "pet_id", "run_id" }) {
        auto text = optional_text(body, name);
        if (auto* refusal = std::get_if<Refusal>(&text))
            return *refusal;
        auto const& value = std::get<std::optional<std::string>>(text);
        if (value && !value->empty() && !is_valid_id(*value))
            return bad_request(std::string(name) + " may hold only letters, digits, '_', '.' and '-' (at most 64)");
        (std::string_view(name) == "pet_id" ? request.pet_id : request.run_id) = value.value_or("");
    }
    // Each id fills in for the other: with only run_id "r1", both become "r1". The request is
    // refused only when both are empty.
    if (request.pet_id.empty())
        request.pet_id = request.run_id;
    if (request.pet_id.empty())
        return bad_request("pet_id is missing");
    if (request.run_id.empty())
        request.run_id = request.pet_id;

    auto picture = media_name_of_address(std::get<std::string>(image_url));
    if (!picture)
        return Refusal { 422, "image_url must be the address of a candidate picture from this service" };
    request.picture = std::move(*picture);
    request.pet_name = std::get<std::string>(pet_name);
    request.user_id = std::get<std::string>(user_id);
    // Only an absent or null key becomes "standard"; an empty string is kept as sent.
    request.package_key = std::get<std::optional<std::string>>(package_key).value_or("standard");
    return request;
}

Checked<RefineRequest> read_refine_request(std::string_view body_text)
{
    auto parsed = parse_object(body_text);
    if (auto* refusal = std::get_if<Refusal>(&parsed))
        return *refusal;
    auto const& body = std::get<json>(parsed);
    auto photo_id = id_member(body, "photo_id");
    auto pet_id = id_member(body, "pet_id");
    auto pet_name = name_member(body);
    for (auto* member : { &photo_id, &pet_id, &pet_name }) {
        if (auto* refusal = std::get_if<Refusal>(member))
            return *refusal;
    }
    auto const marks = body.find("marks");
    if (marks == body.end() || !marks->is_array())
        return bad_request("marks must be a list of strokes");
    // Bounds the number of strokes before any is copied; an empty list passes.
    if (marks->size() > max_refine_marks)
        return Refusal { 422, "at most " + std::to_string(max_refine_marks) + " strokes" };

    RefineRequest request { std::get<std::string>(photo_id), std::get<std::string>(pet_id), std::get<std::string>(pet_name), {} };
    size_t points = 0;
    for (auto const& mark : *marks) {
        if (!mark.is_object())
            return bad_request("every stroke must be an object");
        // find needs an object, which the test above ensures; each iterator is compared with end
        // before it is read.
        auto const keep = mark.find("keep"), radius = mark.find("radius"), list = mark.find("points");
        if (keep == mark.end() || !keep->is_boolean())
            return bad_request("every stroke needs keep: true or false");
        if (radius == mark.end() || !radius->is_number())
            return bad_request("every stroke needs a radius");
        if (list == mark.end() || !list->is_array())
            return bad_request("every stroke needs a list of points");
        double const r = radius->get<double>();
        // Tested before rounding, so 0.9 and 500.4 are refused and lround's result fits an int.
        // Written as a negation, the test would also refuse NaN.
        if (!(r >= 1 && r <= max_mark_radius))
            return Refusal { 422, "a stroke's radius must be 1 to " + std::to_string(max_mark_radius) + " px" };
        // The total runs over all strokes and is checked before this stroke's points are copied:
        // 64 strokes of 64 points reach exactly 4096 and pass.
        points += list->size();
        if (points > max_refine_points)
            return Refusal { 422, "at most " + std::to_string(max_refine_points) + " points in all strokes" };
        // lround takes halves away from zero, so a radius of 1.5 becomes 2.
        RefineMark out { keep->get<bool>(), int(std::lround(r)), {} };
        for (auto const& point : *list) {
            if (!point.is_array() || point.size() != 2 || !point[0].is_number() || !point[1].is_number())
                return bad_request("every point must be [x, y]");
            // Coordinates are stored unrounded and without a range check, so negative ones get
            // through.
            out.points.emplace_back(point[0].get<double>(), point[1].get<double>());
        }
        request.marks.push_back(std::move(out));
    }
    return request;
}

}
