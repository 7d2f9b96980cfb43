/*
 * Converts between JSON and the pet's record, and words each refusal like an error of the JSON
 * library. Parsed JSON is read by member name when it is an object and by position when it is an
 * array; both ways walk the shared field table, let the member's type choose the reading rule, and
 * stop at the first error. File text first passes checks that need the raw bytes or the running
 * parse, then joins the same path. Writing walks that table too, so its order is also the order of
 * the output.
 */
#include "state_record.h"

#include "json_integer.h"
#include "json_text.h"
#include "state_fields.h"

#include <algorithm>
#include <set>
#include <type_traits>

namespace zub {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace state_fields;

// ---------------------------------------------------------------------------
// Error texts, in the JSON library's own wording and format.

Error type_error(std::string_view field, std::string_view expected, json const& value)
{
    // The library's type name for a fractional number is just "number", which would explain
    // nothing where an integer is wanted. So 3.0 for x gives "(/x) type must be integer, but is
    // number with fraction or exponent".
    auto const found = value.is_number_float() ? std::string("number with fraction or exponent") : std::string(value.type_name());
    auto const what = "(/" + std::string(field) + ") type must be " + std::string(expected) + ", but is " + found;
    return Error { json::type_error::create(302, what, nullptr).what() };
}

Error range_error(std::string_view field, json const& value, std::string_view range)
{
    auto const what = "(/" + std::string(field) + ") number " + value.dump() + " is out of range for " + std::string(range);
    return Error { json::out_of_range::create(406, what, nullptr).what() };
}

nlohmann::detail::position_t position_after(std::string_view text, size_t consumed)
{
    auto const read = text.substr(0, consumed);
    auto const line_start = read.rfind('\n');
    return {
        consumed,
        line_start == std::string_view::npos ? consumed : consumed - line_start - 1,
        static_cast<size_t>(std::count(read.begin(), read.end(), '\n')),
    };
}

Error parse_error(std::string_view text, size_t consumed, std::string const& what)
{
    return Error { json::parse_error::create(101, position_after(text, consumed), what, nullptr).what() };
}

// ---------------------------------------------------------------------------
// Reading rules, applied to a parsed JSON value.

std::optional<Error> read_value(json const& value, std::string_view field, std::string& out)
{
    if (!value.is_string())
        return type_error(field, "string", value);
    out = value.get_ref<std::string const&>();
    return {};
}

std::optional<Error> read_value(json const& value, std::string_view field, std::optional<std::string>& out)
{
    if (value.is_null()) {
        out.reset();
        return {};
    }
    if (!value.is_string())
        return type_error(field, "string or null", value);
    out = value.get_ref<std::string const&>();
    return {};
}

// Integers are strict: a number written with a fraction or an exponent is
// refused even when its value is whole, and nothing is rounded or wrapped.
template<typename Integer>
    requires std::is_integral_v<Integer>
std::optional<Error> read_value(json const& value, std::string_view field, Integer& out)
{
    switch (read_json_integer(value, out)) {
    case JsonInteger::read:
        return {};
    case JsonInteger::not_an_integer:
        return type_error(field, "integer", value);
    case JsonInteger::out_of_range:
        break;
    }
    // Signedness alone picks the wording, which fits because the record's integers are int32_t and
    // uint64_t. A member of another width would need its own text. For x, 3000000000 ends up here.
    return range_error(field, value, std::is_signed_v<Integer> ? "signed 32-bit integer" : "unsigned 64-bit integer");
}

std::optional<Error> read_field(Field const& field, json const& value, SavedPetState& state)
{
    std::optional<Error> error;
    // The visitor receives a pointer to member, so overload resolution on state.*member selects
    // the read_value for that type.
    visit_field(field, [&](auto member) { error = read_value(value, field.name, state.*member); });
    return error;
}

Expected<SavedPetState> read_object(json const& object)
{
    SavedPetState state;
    // The loop follows the table, not the object: unknown keys are ignored, and with several bad
    // members the one earliest in the table is reported. An absent optional member keeps its
    // default, the empty optional.
    for (auto const& field : fields) {
        auto const found = object.find(field.name);
        if (found == object.end()) {
            if (is_optional(field))
                continue;
            return Error { json::out_of_range::create(403, "key '" + std::string(field.name) + "' not found", nullptr).what() };
        }
        if (auto error = read_field(field, *found, state))
            return *error;
    }
    return state;
}

Expected<SavedPetState> read_array(json const& array)
{
    // Position is all that identifies a value here, so even the optional picture needs its slot,
    // as null if there is none. The check also keeps array[index] below in range. The 8 in the
    // message is fixed text and has to follow the table's size.
    if (array.size() != fields.size()) {
        auto const what = "invalid length " + std::to_string(array.size()) + ", expected struct SavedPetState with 8 elements";
        return Error { json::out_of_range::create(401, what, nullptr).what() };
    }
    SavedPetState state;
    for (size_t index = 0; index < fields.size(); ++index) {
        if (auto error = read_field(fields[index], array[index], state))
            return *error;
    }
    return state;
}

// ---------------------------------------------------------------------------
// File text, read by the JSON library.

// Hands the text to the JSON library and notes how far it has read, so an
// error found in a parser callback can still name its line and column.
class TrackingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = char const*;
    using reference = char const&;

    TrackingIterator(char const* at, char const** furthest)
        : m_at(at)
        , m_furthest(furthest)
    {
    }

    reference operator*() const { return *m_at; }
    // Copies of the iterator share the one furthest pointer, so progress is noted whichever copy
    // the library advances. The postfix form goes through this one for the same reason.
    TrackingIterator& operator++()
    {
        *m_furthest = ++m_at;
        return *this;
    }
    TrackingIterator operator++(int)
    {
        auto before = *this;
        ++*this;
        return before;
    }
    bool operator==(TrackingIterator const& other) const { return m_at == other.m_at; }

private:
    char const* m_at;
    char const** m_furthest;
};

// Thrown from the parser callback, whose bool result can only keep or drop a value, not carry an
// error. It isn't a json::exception, so it needs its own catch.
struct FileFault {
    Error error;
};

Expected<SavedPetState> read_with_library(std::string_view text)
{
    // The library would skip a byte-order mark; a state file never has one.
    if (text.starts_with("\xEF\xBB\xBF"))
        return parse_error(text, 1, "syntax error while parsing value - unexpected byte-order mark; expected '[', '{', or a literal");
    // The library's lexer takes a NUL byte as the end of input, so this has to run before parsing,
    // or text after the NUL would go unnoticed.
    if (auto nul = nul_byte_error(text))
        return *nul;

    char const* furthest = text.data();
    std::set<std::string> members;
    // Depth 1 keys are the record's own members; the parsed value would keep
    // only the last of two, so duplicates are caught while reading.
    auto const refuse_duplicates = [&](int depth, json::parse_event_t event, json& parsed) {
        if (depth == 1 && event == json::parse_event_t::key && !members.insert(parsed.get<std::string>()).second)
            throw FileFault { parse_error(text, static_cast<size_t>(furthest - text.data()), "duplicate member '" + parsed.get<std::string>() + "'") };
        return true;
    };

    json value;
    try {
        value = json::parse(TrackingIterator(text.data(), &furthest), TrackingIterator(text.data() + text.size(), &furthest), refuse_duplicates);
    } catch (json::exception const& error) {
        return Error { error.what() };
    } catch (FileFault const& fault) {
        return fault.error;
    }
    return saved_pet_state_from_json(value);
}

}

Expected<SavedPetState> saved_pet_state_from_json(json const& value)
{
    if (value.is_object())
        return read_object(value);
    if (value.is_array())
        return read_array(value);
    auto const what = "type must be struct SavedPetState, but is " + std::string(value.type_name());
    return Error { json::type_error::create(302, what, nullptr).what() };
}

ordered_json saved_pet_state_to_json(SavedPetState const& state)
{
    // A plain json object would sort its keys by name; the ordered one keeps the order of
    // insertion.
    auto record = ordered_json::object();
    for (auto const& field : fields)
        visit_field(field, [&](auto member) {
            auto const& value = state.*member;
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, std::optional<std::string>>)
                record[std::string(field.name)] = value ? ordered_json(*value) : ordered_json(nullptr);
            else
                record[std::string(field.name)] = value;
        });
    return record;
}

Expected<SavedPetState> saved_pet_state_from_json_text(std::string_view text)
{
    return read_with_library(text);
}

}
