#include "state_store.h"

#include "json_text.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <set>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include <fcntl.h>
#include <signal.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

namespace zub {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// ---------------------------------------------------------------------------
// The record's fields, in their declared order. Every reader and writer below
// walks this one table, so the order and the types live in a single place.

using TextField = std::string SavedPetState::*;
using NumberField = int32_t SavedPetState::*;
using PictureField = std::optional<std::string> SavedPetState::*;
using StampField = uint64_t SavedPetState::*;

struct Field {
    std::string_view name;
    std::variant<TextField, NumberField, PictureField, StampField> member;
};

constexpr std::array<Field, 8> fields { {
    { "name", &SavedPetState::name },
    { "mode", &SavedPetState::mode },
    { "x", &SavedPetState::x },
    { "y", &SavedPetState::y },
    { "mood", &SavedPetState::mood },
    { "intimacy", &SavedPetState::intimacy },
    { "customPetImage", &SavedPetState::customPetImage },
    { "savedAt", &SavedPetState::savedAt },
} };

// Only the picture may be missing; it then means "no picture".
bool is_optional(Field const& field)
{
    return std::holds_alternative<PictureField>(field.member);
}

template<typename Visitor>
void visit_field(Field const& field, Visitor&& visitor)
{
    std::visit(std::forward<Visitor>(visitor), field.member);
}

// ---------------------------------------------------------------------------
// Error texts, in the JSON library's own wording and format.

Error type_error(std::string_view field, std::string_view expected, json const& value)
{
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

Error os_error(int code)
{
    return Error { std::system_category().message(code) };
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
    if (!value.is_number_integer())
        return type_error(field, "integer", value);
    bool const fits = value.is_number_unsigned() ? std::in_range<Integer>(value.get<uint64_t>()) : std::in_range<Integer>(value.get<int64_t>());
    if (!fits)
        return range_error(field, value, std::is_signed_v<Integer> ? "signed 32-bit integer" : "unsigned 64-bit integer");
    out = value.get<Integer>();
    return {};
}

std::optional<Error> read_field(Field const& field, json const& value, SavedPetState& state)
{
    std::optional<Error> error;
    visit_field(field, [&](auto member) { error = read_value(value, field.name, state.*member); });
    return error;
}

Expected<SavedPetState> read_object(json const& object)
{
    SavedPetState state;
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

size_t plain_text_length(std::string_view text)
{
    return static_cast<size_t>(end_of_plain_text(text.data(), text.data() + text.size()) - text.data());
}

bool is_plain_text(std::string_view text)
{
    return plain_text_length(text) == text.size();
}

// ---------------------------------------------------------------------------
// File text, written.

// The file text in three pieces. The picture, by far the largest part, stays
// where it is in the record and goes to the file from there: building one
// text of several megabytes first would cost more than writing the file.
struct FileText {
    std::string head;
    std::string_view picture;
    std::string tail;
};

bool is_plain_record(SavedPetState const& state)
{
    return is_plain_text(state.name) && is_plain_text(state.mode) && (!state.customPetImage || is_plain_text(*state.customPetImage));
}

// Records whose strings need no escapes (nearly all) are laid out here, in
// the library's indented layout; the rest go through the library itself,
// which also refuses strings that are not UTF-8.
Expected<FileText> file_text(SavedPetState const& state)
{
    if (!is_plain_record(state)) {
        try {
            return FileText { saved_pet_state_to_json(state).dump(2), {}, {} };
        } catch (json::exception const& error) {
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

struct FileFault {
    Error error;
};

Expected<SavedPetState> read_with_library(std::string_view text)
{
    // The library would skip a byte-order mark; a state file never has one.
    if (text.starts_with("\xEF\xBB\xBF"))
        return parse_error(text, 1, "syntax error while parsing value - unexpected byte-order mark; expected '[', '{', or a literal");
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

// ---------------------------------------------------------------------------
// Location.

std::optional<std::filesystem::path> environment_folder(char const* name)
{
    if (char const* value = std::getenv(name))
        return std::filesystem::path(value);
    return {};
}

// The user's data folder on Linux, by the XDG rules: an unset, empty or
// relative XDG_DATA_HOME is ignored in favour of ~/.local/share.
std::optional<std::filesystem::path> user_data_folder()
{
    if (auto folder = environment_folder("XDG_DATA_HOME"); folder && folder->is_absolute())
        return folder;
    if (auto home = environment_folder("HOME"); home && !home->empty())
        return *home / ".local" / "share";
    return {};
}

std::filesystem::path base_folder()
{
    if (auto folder = environment_folder("APPDATA"))
        return *folder;
    if (auto folder = environment_folder("LOCALAPPDATA"))
        return *folder;
    if (auto folder = user_data_folder())
        return *folder;
    std::error_code error;
    auto folder = std::filesystem::current_path(error);
    return error ? std::filesystem::path(".") : folder;
}

// ---------------------------------------------------------------------------
// Files.

class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    FileDescriptor(FileDescriptor const&) = delete;
    FileDescriptor& operator=(FileDescriptor const&) = delete;
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    int get() const { return m_fd; }

    // Closing can report a write the system had deferred, so its result counts.
    Status close()
    {
        int const fd = std::exchange(m_fd, -1);
        if (::close(fd) != 0 && errno != EINTR)
            return os_error(errno);
        return Done {};
    }

private:
    int m_fd;
};

// One read at offset; 0 at the end of the file.
Expected<size_t> read_at(int fd, char* into, size_t length, size_t offset)
{
    while (true) {
        ssize_t const read = ::pread(fd, into, length, static_cast<off_t>(offset));
        if (read >= 0)
            return static_cast<size_t>(read);
        if (errno != EINTR)
            return os_error(errno);
    }
}

// Up to length bytes from offset; fewer where the file ends sooner.
Expected<std::string> read_file_part(int fd, size_t offset, size_t length)
{
    std::string bytes(length, '\0');
    size_t done = 0;
    while (done < length) {
        auto const read = read_at(fd, bytes.data() + done, length - done, offset + done);
        if (!read)
            return Error { read.error() };
        if (*read == 0)
            break;
        done += *read;
    }
    bytes.resize(done);
    return bytes;
}

// Room for every member before the picture in the files the store writes,
// short of a name thousands of bytes long.
constexpr size_t head_size = 4096;

// A large state file is nearly all picture. Its bytes go from the file
// straight into the picture's own string, sparing a copy of megabytes: the
// file's head shows where the picture begins, the rest of the file is read
// into the picture's string, and the record is read from the file's text with
// the picture's bytes left out. Up to the picture that text is the file's
// own, so the reader comes to the picture at the same place and finds its
// string empty there: with the bytes put back, the record is the one the
// whole file gives. Files of any other shape are read the ordinary way.
std::optional<SavedPetState> read_large_state_file(int fd, size_t size)
{
    auto const head = read_file_part(fd, 0, head_size);
    if (!head)
        return {};
    QuickReader probe(*head);
    static_cast<void>(probe.read());
    auto const start = probe.picture_offset();
    if (!start)
        return {};

    auto picture = read_file_part(fd, *start, size - *start);
    if (!picture)
        return {};
    auto const length = plain_text_length(*picture);

    auto const without_picture = head->substr(0, *start) + picture->substr(length);
    auto state = QuickReader(without_picture).read();
    if (!state)
        return {};
    picture->resize(length);
    state->customPetImage = std::move(*picture);
    return state;
}

Expected<SavedPetState> read_state_file(std::filesystem::path const& path)
{
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        return os_error(errno);
    struct stat info { };
    if (::fstat(file.get(), &info) != 0)
        return os_error(errno);
    auto const size = static_cast<size_t>(info.st_size);

    if (size > head_size) {
        if (auto state = read_large_state_file(file.get(), size))
            return std::move(*state);
    }
    auto const text = read_file_part(file.get(), 0, size);
    if (!text)
        return Error { text.error() };
    return saved_pet_state_from_file_text(*text);
}

Status write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t const written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return os_error(errno);
        }
        if (written == 0)
            return os_error(EIO);
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return Done {};
}

Status flush_to_disk(int fd)
{
    while (::fsync(fd) != 0) {
        if (errno != EINTR)
            return os_error(errno);
    }
    return Done {};
}

// A fresh file beside the target, created with the ordinary permissions a
// new state file gets. The process id keeps two running copies apart; the
// counter steps over names left by a copy that was killed mid-save.
struct TemporaryFile {
    std::filesystem::path path;
    int fd;
};

Expected<TemporaryFile> create_temporary_beside(std::filesystem::path const& target)
{
    static std::atomic<unsigned> counter = 0;
    for (int attempt = 0;; ++attempt) {
        auto path = target;
        path += '.';
        path += std::to_string(::getpid());
        path += '-';
        path += std::to_string(counter++);
        path += ".tmp";
        int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return TemporaryFile { path, fd };
        if (errno != EEXIST || attempt == 100)
            return os_error(errno);
    }
}

// Readers, including another running copy of the program, see either the
// previous file or the new one whole, never a part: the text goes to a
// temporary file that replaces the target only once it is on disk.
Status replace_file(std::filesystem::path const& target, FileText const& text)
{
    auto temporary = create_temporary_beside(target);
    if (!temporary)
        return Error { temporary.error() };
    FileDescriptor file(temporary->fd);

    Status status = write_all(file.get(), text.head);
    if (status)
        status = write_all(file.get(), text.picture);
    if (status)
        status = write_all(file.get(), text.tail);
    if (status)
        status = flush_to_disk(file.get());
    if (status)
        status = file.close();
    if (status && ::rename(temporary->path.c_str(), target.c_str()) != 0)
        status = os_error(errno);
    if (!status) {
        ::unlink(temporary->path.c_str());
        return status;
    }

    // The record is in place already; flushing the folder makes the rename
    // itself survive a power cut. Where a file system cannot, the next save
    // tries again, so a failure here is not the save's.
    FileDescriptor folder(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        static_cast<void>(flush_to_disk(folder.get()));
    return Done {};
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

Expected<SavedPetState> saved_pet_state_from_file_text(std::string_view text)
{
    if (auto state = QuickReader(text).read())
        return std::move(*state);
    return read_with_library(text);
}

ordered_json saved_pet_state_to_json(SavedPetState const& state)
{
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

Expected<std::string> state_file_text(SavedPetState const& state)
{
    auto const text = file_text(state);
    if (!text)
        return Error { text.error() };
    return text->head + std::string(text->picture) + text->tail;
}

std::filesystem::path pet_state_path()
{
    return base_folder() / "ZubDesktopPet" / "pet-state.json";
}

Status save_pet_state(SavedPetState const& state)
{
    auto const text = file_text(state);
    if (!text)
        return Error { text.error() };
    auto const path = pet_state_path();
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error)
        return Error { error.message() };
    return replace_file(path, *text);
}

Status replace_file_atomically(std::filesystem::path const& target, std::string_view text)
{
    return replace_file(target, FileText { std::string(text), {}, {} });
}

bool process_is_running(int pid)
{
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

size_t sweep_leftover_temporaries(bool (*is_running)(int pid))
{
    auto const target = pet_state_path();
    auto const prefix = target.filename().string() + ".";
    constexpr std::string_view suffix = ".tmp";
    std::error_code error;
    size_t removed = 0;
    for (auto const& entry : std::filesystem::directory_iterator(target.parent_path(), error)) {
        auto const name = entry.path().filename().string();
        if (!name.starts_with(prefix) || !name.ends_with(suffix))
            continue;
        // "<pid>-<n>" between the two, digits only.
        std::string_view const middle = std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        auto const dash = middle.find('-');
        if (dash == std::string_view::npos || dash == 0 || dash + 1 == middle.size()
            || middle.find_first_not_of("0123456789-") != std::string_view::npos || middle.find('-', dash + 1) != std::string_view::npos)
            continue;
        int pid = 0;
        auto const [end, parsed] = std::from_chars(middle.data(), middle.data() + dash, pid);
        if (parsed != std::errc {} || end != middle.data() + dash || is_running(pid))
            continue;
        if (::unlink(entry.path().c_str()) == 0)
            ++removed;
    }
    return removed;
}

Expected<std::optional<SavedPetState>> load_pet_state()
{
    auto const path = pet_state_path();
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return std::optional<SavedPetState> {};
    auto state = read_state_file(path);
    if (!state)
        return Error { state.error() };
    return std::optional<SavedPetState>(std::move(*state));
}

}
