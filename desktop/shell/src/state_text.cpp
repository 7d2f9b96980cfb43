#include "state_text.h"

#include "state_fields.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zub {

namespace {

using namespace state_fields;

// ---------------------------------------------------------------------------
// Text that a JSON string holds as it is: no quotation mark, backslash or
// control character, and non-ASCII bytes only as well-formed UTF-8. Such text
// is written and read without the JSON library's per-character work, which
// matters for a picture of several megabytes.

constexpr size_t block_size = 64;

// True when none of the block's bytes is a control character, a quotation
// mark, a backslash or non-ASCII. Checked in vector registers where there
// are any, as the compiler's own vectorising of the plain loop comes and goes
// with the optimisation level; a picture of 5 MB then takes well under a
// millisecond.
bool is_plain_ascii_block(unsigned char const* bytes)
{
#if defined(__SSE2__)
    __m128i const space = _mm_set1_epi8(0x20);
    __m128i const quote = _mm_set1_epi8('"');
    __m128i const backslash = _mm_set1_epi8('\\');
    __m128i refused = _mm_setzero_si128();
    for (size_t i = 0; i < block_size; i += 16) {
        __m128i const chunk = _mm_loadu_si128(reinterpret_cast<__m128i const*>(bytes + i));
        // A signed compare: non-ASCII bytes count as negative, so below 0x20 as well.
        refused = _mm_or_si128(refused, _mm_cmplt_epi8(chunk, space));
        refused = _mm_or_si128(refused, _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)));
    }
    return _mm_movemask_epi8(refused) == 0;
#else
    unsigned char refused = 0;
    for (size_t i = 0; i < block_size; ++i) {
        unsigned char const c = bytes[i];
        refused |= static_cast<unsigned char>((c < 0x20) | (c >= 0x80) | (c == '"') | (c == '\\'));
    }
    return refused == 0;
#endif
}

// Length of the well-formed UTF-8 sequence starting with a non-ASCII byte, or 0.
size_t utf8_sequence_length(unsigned char const* at, unsigned char const* end)
{
    unsigned char const lead = at[0];
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80; // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (static_cast<size_t>(end - at) < length || at[1] < low || at[1] > high)
        return 0;
    for (size_t i = 2; i < length; ++i) {
        if (at[i] < 0x80 || at[i] > 0xBF)
            return 0;
    }
    return length;
}

char const* end_of_plain_text(char const* begin, char const* end)
{
    auto const* at = reinterpret_cast<unsigned char const*>(begin);
    auto const* const stop = reinterpret_cast<unsigned char const*>(end);
    while (at != stop) {
        while (static_cast<size_t>(stop - at) >= block_size && is_plain_ascii_block(at))
            at += block_size;
        if (at == stop)
            break;
        unsigned char const c = *at;
        if (c >= 0x80) {
            size_t const length = utf8_sequence_length(at, stop);
            if (length == 0)
                break;
            at += length;
        } else if (c < 0x20 || c == '"' || c == '\\') {
            break;
        } else {
            ++at;
        }
    }
    return reinterpret_cast<char const*>(at);
}

bool is_plain_text(std::string_view text)
{
    return plain_text_length(text) == text.size();
}

// ---------------------------------------------------------------------------
// File text, read.

// Reads the usual shape of a state file (plain strings, plain integers, each
// known member once, no other members) straight from the text. Everything
// else, errors included, it leaves to the JSON library, which then has the
// final word and gives the error text.
class QuickReader {
public:
    explicit QuickReader(std::string_view text)
        : m_begin(text.data())
        , m_at(text.data())
        , m_end(text.data() + text.size())
    {
    }

    std::optional<SavedPetState> read()
    {
        SavedPetState state;
        skip_space();
        bool const read = peek('{') ? read_object(state) : peek('[') && read_array(state);
        skip_space();
        if (!read || m_at != m_end)
            return {};
        return state;
    }

    // Where the picture's string begins, once the reader has come to it,
    // even when the text ends before the string does.
    std::optional<size_t> picture_offset() const { return m_picture_offset; }

private:
    bool read_object(SavedPetState& state)
    {
        ++m_at;
        std::array<bool, fields.size()> seen {};
        do {
            std::string name;
            skip_space();
            if (!read_value(name) || !skip(':'))
                return false;
            auto const field = std::find_if(fields.begin(), fields.end(), [&](Field const& f) { return f.name == name; });
            if (field == fields.end())
                return false;
            auto const index = static_cast<size_t>(field - fields.begin());
            if (seen[index])
                return false;
            seen[index] = true;
            skip_space();
            if (!read_field(*field, state))
                return false;
            skip_space();
        } while (take(','));
        for (size_t index = 0; index < fields.size(); ++index) {
            if (!seen[index] && !is_optional(fields[index]))
                return false;
        }
        return take('}');
    }

    bool read_array(SavedPetState& state)
    {
        ++m_at;
        for (size_t index = 0; index < fields.size(); ++index) {
            skip_space();
            if (!read_field(fields[index], state))
                return false;
            skip_space();
            if (!take(index + 1 < fields.size() ? ',' : ']'))
                return false;
        }
        return true;
    }

    bool read_field(Field const& field, SavedPetState& state)
    {
        bool read = false;
        visit_field(field, [&](auto member) { read = read_value(state.*member); });
        return read;
    }

    bool read_value(std::string& out)
    {
        if (!take('"'))
            return false;
        char const* const begin = m_at;
        m_at = end_of_plain_text(begin, m_end);
        out.assign(begin, m_at);
        return take('"');
    }

    bool read_value(std::optional<std::string>& out)
    {
        if (m_end - m_at >= 4 && std::string_view(m_at, 4) == "null") {
            m_at += 4;
            out.reset();
            return true;
        }
        if (peek('"'))
            m_picture_offset = static_cast<size_t>(m_at + 1 - m_begin);
        return read_value(out.emplace());
    }

    template<typename Integer>
        requires std::is_integral_v<Integer>
    bool read_value(Integer& out)
    {
        char const* const start = m_at;
        take('-');
        if (m_at == m_end || !is_digit(*m_at) || (*m_at == '0' && m_at + 1 != m_end && is_digit(m_at[1])))
            return false;
        while (m_at != m_end && is_digit(*m_at))
            ++m_at;
        auto const [end, error] = std::from_chars(start, m_at, out);
        return error == std::errc {} && end == m_at;
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    bool peek(char c) const { return m_at != m_end && *m_at == c; }

    bool take(char c)
    {
        if (!peek(c))
            return false;
        ++m_at;
        return true;
    }

    bool skip(char c)
    {
        skip_space();
        return take(c);
    }

    void skip_space()
    {
        while (m_at != m_end && (*m_at == ' ' || *m_at == '\t' || *m_at == '\n' || *m_at == '\r'))
            ++m_at;
    }

    char const* m_begin;
    char const* m_at;
    char const* m_end;
    std::optional<size_t> m_picture_offset;
};

}

size_t plain_text_length(std::string_view text)
{
    return static_cast<size_t>(end_of_plain_text(text.data(), text.data() + text.size()) - text.data());
}

// ---------------------------------------------------------------------------
// File text, written.

namespace {

bool is_plain_record(SavedPetState const& state)
{
    return is_plain_text(state.name) && is_plain_text(state.mode) && (!state.customPetImage || is_plain_text(*state.customPetImage));
}

}

// Records whose strings need no escapes (nearly all) are laid out here, in
// the library's indented layout; the rest go through the library itself,
// which also refuses strings that are not UTF-8.
Expected<FileText> file_text(SavedPetState const& state)
{
    if (!is_plain_record(state)) {
        try {
            return FileText { saved_pet_state_to_json(state).dump(2), {}, {} };
        } catch (nlohmann::json::exception const& error) {
            return Error { error.what() };
        }
    }

    FileText text;
    std::string* out = &text.head;
    out->reserve(256 + state.name.size() + state.mode.size());
    *out += "{\n";
    for (size_t index = 0; index < fields.size(); ++index) {
        auto const& field = fields[index];
        *out += "  \"";
        *out += field.name;
        *out += "\": ";
        visit_field(field, [&](auto member) {
            auto const& value = state.*member;
            using Value = std::remove_cvref_t<decltype(value)>;
            if constexpr (std::is_same_v<Value, std::string>) {
                *out += '"';
                *out += value;
                *out += '"';
            } else if constexpr (std::is_same_v<Value, std::optional<std::string>>) {
                if (!value) {
                    *out += "null";
                    return;
                }
                *out += '"';
                text.picture = *value;
                out = &text.tail;
                *out += '"';
            } else {
                *out += std::to_string(value);
            }
        });
        *out += index + 1 < fields.size() ? ",\n" : "\n";
    }
    *out += '}';
    return text;
}

Expected<std::string> state_file_text(SavedPetState const& state)
{
    auto const text = file_text(state);
    if (!text)
        return Error { text.error() };
    return text->head + std::string(text->picture) + text->tail;
}

// ---------------------------------------------------------------------------
// File text, read.

std::optional<SavedPetState> read_plain_state_text(std::string_view text)
{
    return QuickReader(text).read();
}

std::optional<size_t> plain_picture_offset(std::string_view text)
{
    QuickReader probe(text);
    static_cast<void>(probe.read());
    return probe.picture_offset();
}

Expected<SavedPetState> saved_pet_state_from_file_text(std::string_view text)
{
    if (auto state = QuickReader(text).read())
        return std::move(*state);
    return saved_pet_state_from_json_text(text);
}

}
