/*
 * Pins down how a pet record is turned into file text and back, where the file lives, and what
 * loading, saving and sweeping do to the folder around it. Tables of cases drive most tests: a
 * text goes through the parser, the parsed-argument reader or a real file, and either the
 * resulting record or a piece of the error text is compared. Tests that touch files share a
 * fixture that points APPDATA at a temporary folder and restores the process-wide environment and
 * working directory afterwards. Text expected in a file is spelled out by hand or taken from
 * state_file_text, which is itself checked against the JSON library's layout.
 */
#include "state_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

using namespace zub;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// --- fixtures -----------------------------------------------------------------

char const* const location_variables[] = { "APPDATA", "LOCALAPPDATA", "XDG_DATA_HOME", "HOME" };

// Every test gets a fresh folder as APPDATA, so no test touches a real state
// file, and finds the environment and working directory as they were.
class StateStore : public ::testing::Test {
public:
    // Only the temporary root is created here. The APPDATA folder below it does not exist yet, so
    // tests can see whether a load or a save creates it. XDG_DATA_HOME and HOME may keep their
    // real values because APPDATA is consulted before them.
    void SetUp() override
    {
        for (char const* name : location_variables) {
            char const* value = std::getenv(name);
            // An unset variable is kept as nullopt and an empty one as an empty string, since the
            // location rules treat the two differently. The text is copied because later setenv
            // calls may invalidate the pointer.
            m_saved_environment.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        m_saved_cwd = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "state-store-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        m_appdata = m_root / "appdata";
        ::setenv("APPDATA", m_appdata.c_str(), 1);
        ::unsetenv("LOCALAPPDATA");
    }

    void TearDown() override
    {
        // The working directory is left before the root is deleted, as some tests move into a
        // folder below it.
        fs::current_path(m_saved_cwd);
        for (auto const& [name, value] : m_saved_environment) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        fs::remove_all(m_root);
    }

    // Built from m_appdata rather than from pet_state_path, so a wrong location in the code under
    // test shows up as a missing file instead of being followed.
    fs::path state_file() const { return m_appdata / "ZubDesktopPet" / "pet-state.json"; }

    void write_state_file(std::string const& text) const
    {
        // The folder has to be made first because an ofstream creates a file but not its parents.
        // The stream is a temporary, so the text is flushed and the file closed by the end of the
        // statement, before a load can read it.
        fs::create_directories(state_file().parent_path());
        std::ofstream(state_file(), std::ios::binary) << text;
    }

    fs::path m_root;
    fs::path m_appdata;

private:
    // Restored in TearDown, one entry for each name in location_variables. A test that changes
    // another variable has to add it to that list or it leaks into later tests.
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved_environment;
    fs::path m_saved_cwd;
};

std::string file_bytes(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// The initialisers follow the member order of the record: name, mode, x, y, mood, intimacy,
// picture, savedAt. The array form of the JSON uses the same order.
SavedPetState page_defaults()
{
    return { "小黄鸭", "idle", 1200, 640, 72, 8, std::nullopt, 1718000000000 };
}

// The record most reading-rule cases describe, changed by one member.
SavedPetState bo(std::function<void(SavedPetState&)> const& change = {})
{
    SavedPetState state { "Bo", "idle", 1, 2, 72, 8, std::nullopt, 5 };
    if (change)
        change(state);
    return state;
}

std::string picture_of_size(size_t size)
{
    // The array also holds a closing NUL as its 65th element, which the remainder by 64 keeps out
    // of the text. The fixed seed gives the same picture on each call, and no character in it
    // needs a JSON escape. The prefix is 22 characters long, so the result has exactly the
    // requested size from 22 upwards.
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 random(11);
    std::string url = "data:image/png;base64,";
    while (url.size() < size)
        url += digits[random() % 64];
    return url;
}

// --- reading rules ---------------------------------------------------------------

struct ReadCase {
    char const* name;
    std::string text;
    // A case sets either this or error. With no record, the read must fail and its message must
    // contain error.
    std::optional<SavedPetState> record; // expected record, or
    char const* error = "";              // a piece of the expected error text
};

// An ASSERT leaves only the function it stands in, so a failure here ends this case and the
// caller's loop goes on with the next one. It also keeps the dereferences below from running on a
// result of the wrong kind.
void expect_outcome(Expected<SavedPetState> const& result, ReadCase const& c)
{
    if (c.record) {
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(*result, *c.record);
    } else {
        ASSERT_FALSE(result) << "accepted";
        EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
    }
}

// Writes the case's text as the state file and loads it. Records and texts may be
// megabytes long, so they are compared without printing them whole.
void expect_load(StateStore const& store, ReadCase const& c)
{
    SCOPED_TRACE(c.name);
    store.write_state_file(c.text);
    auto loaded = load_pet_state();
    if (c.record) {
        ASSERT_TRUE(loaded) << loaded.error().substr(0, 300);
        // There are two levels: the outer result says whether loading failed, the inner optional
        // whether there was a file at all. A case has just written one, so an empty optional is a
        // failure here.
        ASSERT_TRUE(loaded->has_value());
        EXPECT_TRUE(**loaded == *c.record) << "the loaded record differs";
    } else {
        ASSERT_FALSE(loaded) << "accepted";
        EXPECT_NE(loaded.error().find(c.error), std::string::npos) << loaded.error().substr(0, 300);
        // A refused file must stay as it was, neither deleted nor repaired, so that its contents
        // are not lost by merely starting the pet.
        EXPECT_TRUE(file_bytes(store.state_file()) == c.text) << "load changed a bad file";
    }
}

// A macro, not a constant, so that it joins the neighbouring string literals at compile time. It
// has no picture member and no comma or brace at either end; each case supplies those. Changing
// its length moves the columns that several cases expect: with the usual 27 characters before it
// and its own 46, the closing brace is column 74 and a stray x after a space is column 76.
#define BO_TAIL R"("x":1,"y":2,"mood":72,"intimacy":8,"savedAt":5)"

// Members may come in any order and unknown ones are skipped, but a repeated name is refused even
// when it is unknown. Integers must be written without fraction or exponent, so 12.0 fails
// although its value is whole. Positions count from 1 and point at the last character read: in the
// duplicate mood case the second line has 21 characters before the repeated name, whose closing
// quote is therefore column 27. For the leading zero, the 0 is column 32 and the refused 1 is
// column 33.
std::vector<ReadCase> const file_cases = {
    { "declared order", R"({"name":"Bo","mode":"idle",)" BO_TAIL "}", bo() },
    { "another order", R"({"savedAt":5,"intimacy":8,"mood":72,"y":2,"x":1,"mode":"idle","name":"Bo"})", bo() },
    { "white space around everything", " \t\r\n{ \"name\" : \"Bo\" ,\r\n\t\"mode\":\"idle\"," BO_TAIL " }\n\n", bo() },
    { "array of eight", R"(["Bo","idle",1,2,72,8,null,5])", bo() },
    { "array of eight with a picture", R"(["Bo","idle",1,2,72,8,"p",5])", bo([](auto& s) { s.customPetImage = "p"; }) },
    { "array of seven", R"(["Bo","idle",1,2,72,8,null])", {}, "struct SavedPetState with 8 elements" },
    { "array of nine", R"(["Bo","idle",1,2,72,8,null,5,6])", {}, "struct SavedPetState with 8 elements" },
    { "a string", R"("Bo")", {}, "struct SavedPetState" },
    { "null", "null", {}, "struct SavedPetState" },
    { "unknown members skipped", R"({"version":3,"name":"Bo","extra":{"a":[1,{"b":null}]},"mode":"idle",)" BO_TAIL R"(,"Name":"x"})", bo() },
    { "duplicate member", "{\"name\":\"Bo\",\"mode\":\"idle\",\n\"mood\":1," BO_TAIL "}", {}, "line 2, column 27: duplicate member 'mood'" },
    { "duplicate picture", R"({"name":"Bo","mode":"idle","customPetImage":null,"customPetImage":"p",)" BO_TAIL "}", {}, "duplicate member 'customPetImage'" },
    { "duplicate unknown member", R"({"v":1,"v":2,"name":"Bo","mode":"idle",)" BO_TAIL "}", {}, "duplicate member 'v'" },
    { "12.0 refused", R"({"name":"Bo","mode":"idle","x":12.0,"y":2,"mood":72,"intimacy":8,"savedAt":5})", {}, "(/x) type must be integer" },
    { "12.5 refused", R"({"name":"Bo","mode":"idle","x":12.5,"y":2,"mood":72,"intimacy":8,"savedAt":5})", {}, "(/x) type must be integer" },
    { "1e3 refused", R"({"name":"Bo","mode":"idle","x":1,"y":1e3,"mood":72,"intimacy":8,"savedAt":5})", {}, "(/y) type must be integer" },
    { "mood 72.5 refused", R"({"name":"Bo","mode":"idle","x":1,"y":2,"mood":72.5,"intimacy":8,"savedAt":5})", {}, "(/mood)" },
    { "savedAt 5E0 refused", R"({"name":"Bo","mode":"idle","x":1,"y":2,"mood":72,"intimacy":8,"savedAt":5E0})", {}, "(/savedAt)" },
    { "negative savedAt refused", R"({"name":"Bo","mode":"idle","x":1,"y":2,"mood":72,"intimacy":8,"savedAt":-1})", {}, "(/savedAt) number -1 is out of range" },
    { "savedAt -0 is zero", R"({"name":"Bo","mode":"idle","x":1,"y":2,"mood":72,"intimacy":8,"savedAt":-0})", bo([](auto& s) { s.savedAt = 0; }) },
    { "largest savedAt", R"({"name":"Bo","mode":"idle","x":1,"y":2,"mood":72,"intimacy":8,"savedAt":18446744073709551615})", bo([](auto& s) { s.savedAt = UINT64_MAX; }) },
    { "savedAt past 64 bits", R"({"name":"Bo","mode":"idle","x":1,"y":2,"mood":72,"intimacy":8,"savedAt":18446744073709551616})", {}, "(/savedAt)" },
    { "int32 bounds", R"({"name":"Bo","mode":"idle","x":-2147483648,"y":2147483647,"mood":-5,"intimacy":0,"savedAt":5})",
        bo([](auto& s) { s.x = INT32_MIN, s.y = INT32_MAX, s.mood = -5, s.intimacy = 0; }) },
    { "x past int32", R"({"name":"Bo","mode":"idle","x":2147483648,"y":2,"mood":72,"intimacy":8,"savedAt":5})", {}, "(/x) number 2147483648 is out of range" },
    { "y below int32", R"({"name":"Bo","mode":"idle","x":1,"y":-2147483649,"mood":72,"intimacy":8,"savedAt":5})", {}, "(/y) number -2147483649 is out of range" },
    { "leading zero", R"({"name":"Bo","mode":"idle","x":01,"y":2,"mood":72,"intimacy":8,"savedAt":5})", {}, "line 1, column 33" },
    { "integer as a string", R"({"name":"Bo","mode":"idle","x":"1","y":2,"mood":72,"intimacy":8,"savedAt":5})", {}, "(/x) type must be integer, but is string" },
    { "name as a number", R"({"name":7,"mode":"idle",)" BO_TAIL "}", {}, "(/name) type must be string, but is number" },
    { "name null", R"({"name":null,"mode":"idle",)" BO_TAIL "}", {}, "(/name) type must be string, but is null" },
    { "picture a string", R"({"name":"Bo","mode":"idle","customPetImage":"data:image/png;base64,iVBO/+==",)" BO_TAIL "}",
        bo([](auto& s) { s.customPetImage = "data:image/png;base64,iVBO/+=="; }) },
    { "picture null", R"({"name":"Bo","mode":"idle","customPetImage":null,)" BO_TAIL "}", bo() },
    { "picture empty", R"({"name":"Bo","mode":"idle","customPetImage":"",)" BO_TAIL "}", bo([](auto& s) { s.customPetImage = ""; }) },
    { "picture a number", R"({"name":"Bo","mode":"idle","customPetImage":1,)" BO_TAIL "}", {}, "(/customPetImage) type must be string or null" },
    { "missing savedAt", R"({"name":"Bo","mode":"idle","x":1,"y":2,"mood":72,"intimacy":8})", {}, "key 'savedAt' not found" },
    { "missing name", R"({"mode":"idle",)" BO_TAIL "}", {}, "key 'name' not found" },
    { "names are case-sensitive", R"({"Name":"Bo","mode":"idle",)" BO_TAIL "}", {}, "key 'name' not found" },
    { "escapes", R"({"name":"a\"b\\c\/d\b\f\n\r\t\u00e9\u4E2D","mode":"idle",)" BO_TAIL "}",
        bo([](auto& s) { s.name = "a\"b\\c/d\b\f\n\r\t\xC3\xA9\xE4\xB8\xAD"; }) },
    { "surrogate pair", R"({"name":"\ud83e\udd86","mode":"idle",)" BO_TAIL "}", bo([](auto& s) { s.name = "\xF0\x9F\xA6\x86"; }) },
    { "escaped member name", R"({"n\u0061me":"Bo","mode":"idle",)" BO_TAIL "}", bo() },
    { "lone surrogate", R"({"name":"\ud83e","mode":"idle",)" BO_TAIL "}", {}, "line 1, column" },
    { "UTF-8 unchanged", R"({"name":"小黄鸭 🦆","mode":"idle",)" BO_TAIL "}", bo([](auto& s) { s.name = "小黄鸭 🦆"; }) },
    { "trailing characters", R"({"name":"Bo","mode":"idle",)" BO_TAIL "} x", {}, "line 1, column 76" },
    { "a second value", "{\"name\":\"Bo\",\"mode\":\"idle\"," BO_TAIL "}\n{}", {}, "line 2, column 1" },
    { "a trailing comma", R"({"name":"Bo","mode":"idle",)" BO_TAIL ",}", {}, "parse error" },
    { "byte-order mark", "\xEF\xBB\xBF{\"name\":\"Bo\",\"mode\":\"idle\"," BO_TAIL "}", {}, "line 1, column 1" },
    { "empty", "", {}, "line 1, column 1" },
    { "only a line break", "\n", {}, "line 2, column 1" },
    { "only white space", " \t\r\n ", {}, "parse error" },
    { "invalid UTF-8 in a string", "{\"name\":\"B\xFFo\",\"mode\":\"idle\"," BO_TAIL "}", {}, "ill-formed UTF-8" },
    { "overlong UTF-8", "{\"name\":\"\xC0\xAF\",\"mode\":\"idle\"," BO_TAIL "}", {}, "ill-formed UTF-8" },
    { "UTF-8 encoded surrogate", "{\"name\":\"\xED\xA0\x80\",\"mode\":\"idle\"," BO_TAIL "}", {}, "ill-formed UTF-8" },
    { "UTF-8 cut short", "{\"name\":\"\xE4\xB8\",\"mode\":\"idle\"," BO_TAIL "}", {}, "ill-formed UTF-8" },
    { "invalid UTF-8 outside strings", "{\"name\":\"Bo\",\"mode\":\"idle\"," BO_TAIL "}\xFF", {}, "parse error" },
    { "control character in a string", "{\"name\":\"B\no\",\"mode\":\"idle\"," BO_TAIL "}", {}, "control character U+000A" },
    { "DEL is no control character", "{\"name\":\"B\x7Fo\",\"mode\":\"idle\"," BO_TAIL "}", bo([](auto& s) { s.name = "B\x7Fo"; }) },
};

// Each case overwrites the file of the one before it, so the order of the table does not matter.
TEST_F(StateStore, LoadAppliesTheReadingRules)
{
    for (auto const& c : file_cases)
        expect_load(*this, c);
}

// The page's argument arrives parsed already: the same rules, except that the
// parser has kept the last of duplicate members.
TEST(StateArgument, ReadingRules)
{
    // Each text must be valid JSON, because Json::parse would throw before the reader under test
    // is reached. The intimacy case uses 4294967296, which is 2 to the power of 32: cut down to 32
    // bits it would become 0 and look valid, so the range has to be checked before the value is
    // narrowed.
    std::vector<ReadCase> const cases = {
        { "object", R"({"name":"Bo","mode":"idle",)" BO_TAIL "}", bo() },
        { "array of eight", R"(["Bo","idle",1,2,72,8,"p",5])", bo([](auto& s) { s.customPetImage = "p"; }) },
        { "array of seven", R"(["Bo","idle",1,2,72,8,null])", {}, "struct SavedPetState with 8 elements" },
        { "a number", "12", {}, "struct SavedPetState" },
        { "duplicate keeps the last", R"({"name":"Al","name":"Bo","mode":"idle",)" BO_TAIL "}", bo() },
        { "unknown members skipped", R"({"v":[1],"name":"Bo","mode":"idle",)" BO_TAIL "}", bo() },
        { "negative savedAt", R"({"name":"Bo","mode":"idle","x":1,"y":2,"mood":72,"intimacy":8,"savedAt":-1})", {}, "(/savedAt)" },
        { "fractional mood", R"({"name":"Bo","mode":"idle","x":1,"y":2,"mood":72.5,"intimacy":8,"savedAt":5})", {}, "(/mood) type must be integer" },
        { "whole number with a fraction", R"({"name":"Bo","mode":"idle","x":12.0,"y":2,"mood":72,"intimacy":8,"savedAt":5})", {}, "(/x)" },
        { "intimacy past int32", R"({"name":"Bo","mode":"idle","x":1,"y":2,"mood":72,"intimacy":4294967296,"savedAt":5})", {}, "(/intimacy)" },
        { "missing x", R"({"name":"Bo","mode":"idle","y":2,"mood":72,"intimacy":8,"savedAt":5})", {}, "key 'x' not found" },
        { "picture missing", R"({"name":"Bo","mode":"idle",)" BO_TAIL "}", bo() },
        { "picture boolean", R"({"name":"Bo","mode":"idle","customPetImage":true,)" BO_TAIL "}", {}, "(/customPetImage)" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        expect_outcome(saved_pet_state_from_json(Json::parse(c.text)), c);
    }
}

// Values built in C++ rather than parsed: a positive number held as signed
// and a negative one as signed both follow the ranges.
TEST(StateArgument, IntegerRangesWhateverTheStorage)
{
    // The parser stores a non-negative integer as unsigned, so parsed text alone never gives a
    // positive number in signed storage. The assignments below change the storage type directly.
    auto record = Json::parse(R"({"name":"Bo","mode":"idle",)" BO_TAIL "}");
    record["savedAt"] = int64_t { 7 };
    ASSERT_TRUE(saved_pet_state_from_json(record));
    record["savedAt"] = int64_t { -7 };
    EXPECT_FALSE(saved_pet_state_from_json(record));
    // savedAt is made valid again so that x is the only reason left to refuse the record.
    // 3000000000 is above the int32 maximum of 2147483647 and would turn negative if it were
    // simply narrowed.
    record["savedAt"] = 7;
    record["x"] = uint64_t { 3000000000 };
    EXPECT_FALSE(saved_pet_state_from_json(record));
}

// --- file text --------------------------------------------------------------------

TEST_F(StateStore, PageDefaultsMakeTheTenLineFile)
{
    ASSERT_TRUE(save_pet_state(page_defaults()));
    // The whole file is compared, so this fixes the two-space indent, the explicit null for a
    // missing picture, names in UTF-8 rather than as escapes, and the absence of a line break
    // after the closing brace.
    EXPECT_EQ(file_bytes(state_file()),
        "{\n"
        "  \"name\": \"小黄鸭\",\n"
        "  \"mode\": \"idle\",\n"
        "  \"x\": 1200,\n"
        "  \"y\": 640,\n"
        "  \"mood\": 72,\n"
        "  \"intimacy\": 8,\n"
        "  \"customPetImage\": null,\n"
        "  \"savedAt\": 1718000000000\n"
        "}");
}

TEST(FileText, EscapesOnlyWhatJsonRequires)
{
    auto state = bo([](auto& s) {
        s.name = "q\" b\\ s/ \b\f\n\r\t \x01\x1F\x7F é" + std::string(1, '\0');
        s.customPetImage = "data:image/png;base64,ab/+cd==";
    });
    auto const text = state_file_text(state);
    ASSERT_TRUE(text) << text.error();
    EXPECT_NE(text->find(R"("name": "q\" b\\ s/ \b\f\n\r\t \u0001\u001f)" "\x7F" R"( é\u0000",)"), std::string::npos) << *text;
    EXPECT_NE(text->find(R"("customPetImage": "data:image/png;base64,ab/+cd==",)"), std::string::npos) << *text;
}

// Records are mostly laid out without the library; the layout must stay the
// library's own indented one, byte for byte, and read back unchanged.
TEST(FileText, SameAsTheLibraryLayoutAndReadsBack)
{
    std::vector<std::pair<char const*, SavedPetState>> const cases = {
        { "page defaults", page_defaults() },
        { "picture", bo([](auto& s) { s.customPetImage = "data:image/png;base64,AAAA/+=="; }) },
        { "empty strings", bo([](auto& s) { s.name = "", s.mode = "", s.customPetImage = ""; }) },
        { "extremes", bo([](auto& s) { s.x = INT32_MIN, s.y = INT32_MAX, s.mood = -1, s.intimacy = 0, s.savedAt = UINT64_MAX; }) },
        { "non-ASCII everywhere", bo([](auto& s) { s.name = "小黄鸭", s.mode = "睡觉", s.customPetImage = "🦆"; }) },
        { "escapes in the name", bo([](auto& s) { s.name = "tab\there \"quoted\" back\\slash"; }) },
        { "escapes in the picture", bo([](auto& s) { s.customPetImage = "line\nbreak"; }) },
        { "control characters", bo([](auto& s) { s.mode = "\x01\x08\x0B\x1B\x1F"; }) },
        { "long plain name", bo([](auto& s) { s.name = std::string(70000, 'n'); }) },
    };
    for (auto const& [name, state] : cases) {
        SCOPED_TRACE(name);
        auto const text = state_file_text(state);
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(*text, saved_pet_state_to_json(state).dump(2));
        // Matching the library proves the layout; reading the text back also proves that nothing
        // was lost on the way, such as the difference between an empty picture and none.
        auto const read = saved_pet_state_from_file_text(*text);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, state);
    }
}

TEST_F(StateStore, RecordThatIsNotUtf8IsRefusedAndWritesNothing)
{
    ASSERT_TRUE(save_pet_state(page_defaults()));
    auto const before = file_bytes(state_file());
    // A byte that can never occur in UTF-8, an overlong form of the slash, and a three-byte
    // character missing its last byte.
    for (auto const& bad : { std::string("B\xFFo"), std::string("\xC0\xAF"), std::string("\xE4\xB8") }) {
        SCOPED_TRACE(bad);
        auto const saved = save_pet_state(bo([&](auto& s) { s.customPetImage = bad; }));
        ASSERT_FALSE(saved);
        EXPECT_NE(saved.error().find("UTF-8"), std::string::npos) << saved.error();
        EXPECT_EQ(file_bytes(state_file()), before);
    }
    // The distance between the two iterators is the number of entries in the folder. One means
    // that just the state file is there and the refused saves left no temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(state_file().parent_path()), fs::directory_iterator()), 1);
}

TEST(FileText, MembersInDeclaredOrderWithThePictureAlwaysPresent)
{
    // A plain nlohmann::json object sorts its keys, which would put customPetImage first. The
    // expected text has name first, so the conversion has to keep the order of insertion.
    EXPECT_EQ(saved_pet_state_to_json(bo()).dump(),
        R"({"name":"Bo","mode":"idle","x":1,"y":2,"mood":72,"intimacy":8,"customPetImage":null,"savedAt":5})");
    EXPECT_EQ(saved_pet_state_to_json(bo([](auto& s) { s.customPetImage = "p"; })).dump(),
        R"({"name":"Bo","mode":"idle","x":1,"y":2,"mood":72,"intimacy":8,"customPetImage":"p","savedAt":5})");
}

TEST_F(StateStore, ExtraMemberIsDroppedAtTheNextSave)
{
    // The file differs from a saved one in member order, in the unknown version member and in the
    // absent picture. Loading and saving once brings it to the standard text, since the record has
    // no place to carry unknown members along.
    write_state_file(R"({"version":2,"savedAt":5,"name":"Bo","mode":"idle","x":1,"y":2,"mood":72,"intimacy":8})");
    auto const loaded = load_pet_state();
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_TRUE(loaded->has_value());
    ASSERT_TRUE(save_pet_state(**loaded));
    EXPECT_EQ(file_bytes(state_file()), *state_file_text(bo()));
    EXPECT_EQ(file_bytes(state_file()).find("version"), std::string::npos);
}

// --- location ----------------------------------------------------------------------

TEST_F(StateStore, LocationFollowsTheEnvironment)
{
    // In each of the four variables nullopt means unset and an empty string means set but empty.
    struct Case {
        char const* name;
        std::optional<std::string> appdata;
        std::optional<std::string> localappdata;
        std::optional<std::string> xdg_data_home;
        std::optional<std::string> home;
        std::string expected; // "@" stands for the test's folder
    };
    auto const none = std::nullopt;
    // The order of precedence is APPDATA, LOCALAPPDATA, XDG_DATA_HOME, HOME, then the working
    // directory. Empty values differ: an empty APPDATA or LOCALAPPDATA still wins and gives a
    // relative path, while an empty or relative XDG_DATA_HOME is passed over for HOME, and an
    // empty HOME for the working directory.
    std::vector<Case> const cases = {
        { "APPDATA", "@/roaming", "@/local", "@/xdg", "@/home", "@/roaming/ZubDesktopPet/pet-state.json" },
        { "APPDATA ending in a separator", "@/roaming/", none, none, none, "@/roaming/ZubDesktopPet/pet-state.json" },
        { "APPDATA empty", "", "@/local", "@/xdg", "@/home", "ZubDesktopPet/pet-state.json" },
        { "LOCALAPPDATA", none, "@/local", "@/xdg", "@/home", "@/local/ZubDesktopPet/pet-state.json" },
        { "LOCALAPPDATA empty", none, "", "@/xdg", "@/home", "ZubDesktopPet/pet-state.json" },
        { "XDG_DATA_HOME", none, none, "@/xdg", "@/home", "@/xdg/ZubDesktopPet/pet-state.json" },
        { "XDG_DATA_HOME empty", none, none, "", "@/home", "@/home/.local/share/ZubDesktopPet/pet-state.json" },
        { "XDG_DATA_HOME relative", none, none, "xdg", "@/home", "@/home/.local/share/ZubDesktopPet/pet-state.json" },
        { "HOME", none, none, none, "@/home", "@/home/.local/share/ZubDesktopPet/pet-state.json" },
        { "HOME empty", none, none, none, "", "@/cwd/ZubDesktopPet/pet-state.json" },
        { "nothing set", none, none, none, none, "@/cwd/ZubDesktopPet/pet-state.json" },
    };
    // Only a leading @ is replaced, so the relative value xdg and the relative expected paths pass
    // through unchanged.
    auto const expand = [&](std::string text) {
        if (text.starts_with('@'))
            text.replace(0, 1, m_root.string());
        return text;
    };
    auto const set = [&](char const* variable, std::optional<std::string> const& value) {
        if (value)
            ::setenv(variable, expand(*value).c_str(), 1);
        else
            ::unsetenv(variable);
    };

    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const cwd = m_root / "cwd";
        // From the second case on, this deletes the folder the process is standing in. It has to
        // be created again and entered again before anything asks for the working directory; a new
        // folder of the same name does not become the current one by itself.
        fs::remove_all(m_root);
        fs::create_directories(cwd);
        fs::current_path(cwd);
        set("APPDATA", c.appdata);
        set("LOCALAPPDATA", c.localappdata);
        set("XDG_DATA_HOME", c.xdg_data_home);
        set("HOME", c.home);

        auto const path = pet_state_path();
        EXPECT_EQ(path.string(), expand(c.expected));
        // The root was emptied above, so no earlier case's file can be found here, and a record at
        // this point would have come from outside the test's folder.
        EXPECT_FALSE(load_pet_state()->has_value());
        ASSERT_TRUE(save_pet_state(bo()));
        // Some of the expected paths are relative. With an empty APPDATA, for example, the file is
        // ZubDesktopPet/pet-state.json below the cwd folder entered above.
        EXPECT_EQ(file_bytes(fs::absolute(path)), *state_file_text(bo()));
        EXPECT_EQ(**load_pet_state(), bo());
    }
}

TEST_F(StateStore, UnreadableWorkingDirectoryGivesDot)
{
    ::unsetenv("APPDATA");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    // Linux lets a process delete its own working directory, after which asking for its path
    // fails. LOCALAPPDATA is already unset by SetUp, so no variable is left to answer first.
    auto const gone = m_root / "gone";
    fs::create_directories(gone);
    fs::current_path(gone);
    fs::remove(gone);
    // Paths compare element by element without being normalised, so the leading dot is part of
    // what is checked.
    EXPECT_EQ(pet_state_path(), fs::path("./ZubDesktopPet/pet-state.json"));
}

// --- files ---------------------------------------------------------------------------

TEST_F(StateStore, LoadWithoutFileOrFolderGivesNoRecordAndCreatesNothing)
{
    // First neither folder nor file exists, then the folder alone. Both count as having no record
    // yet, which is a success with an empty optional and not an error.
    auto const loaded = load_pet_state();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_FALSE(loaded->has_value());
    EXPECT_FALSE(fs::exists(m_appdata));

    fs::create_directories(state_file().parent_path());
    EXPECT_FALSE(load_pet_state()->has_value());
    EXPECT_TRUE(fs::is_empty(state_file().parent_path()));
}

TEST_F(StateStore, SaveCreatesTheFolderChain)
{
    // m_appdata is changed together with the variable because state_file is derived from it. The
    // save has to create four levels: a, b, c and ZubDesktopPet.
    m_appdata = m_root / "a" / "b" / "c";
    ::setenv("APPDATA", m_appdata.c_str(), 1);
    ASSERT_TRUE(save_pet_state(page_defaults()));
    EXPECT_EQ(**load_pet_state(), page_defaults());
    EXPECT_EQ(std::distance(fs::directory_iterator(state_file().parent_path()), fs::directory_iterator()), 1)
        << "a temporary file was left behind";
}

TEST_F(StateStore, LastOfTwoSavesWins)
{
    ASSERT_TRUE(save_pet_state(page_defaults()));
    // The second record's text is shorter than the first, so bytes left over from the first save
    // would show as trailing characters and make the load fail.
    ASSERT_TRUE(save_pet_state(bo()));
    EXPECT_EQ(**load_pet_state(), bo());
}

TEST_F(StateStore, FilePermissionsAreTheOrdinaryOnes)
{
    // The umask belongs to the whole process, so it is set to a known value and put back. A file
    // created with 0666 under 022 ends up as 0644; one made through mkstemp would be 0600 unless
    // its permissions were changed.
    auto const mask = ::umask(022);
    ASSERT_TRUE(save_pet_state(bo()));
    ::umask(mask);
    EXPECT_EQ(fs::status(state_file()).permissions(), fs::perms(0644));
}

TEST_F(StateStore, PictureOfFiveMegabytesRoundTripsOnItsOneLine)
{
    auto const state = bo([](auto& s) { s.customPetImage = picture_of_size(5 * 1024 * 1024); });
    ASSERT_TRUE(save_pet_state(state));
    auto const text = file_bytes(state_file());
    // The two spaces before and the comma and line break after show that the picture stands
    // unbroken on one line, with its slashes and plus signs unescaped.
    EXPECT_NE(text.find("  \"customPetImage\": \"" + *state.customPetImage + "\",\n"), std::string::npos);
    auto const loaded = load_pet_state();
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_TRUE(loaded->has_value());
    EXPECT_TRUE((*loaded)->customPetImage == state.customPetImage) << "the picture came back changed";
    EXPECT_EQ(**loaded, state);
}

// Large files take a path of their own (the picture read straight into its
// string); it must give what the reading rules give for the whole text.
TEST_F(StateStore, LargeFilesFollowTheReadingRules)
{
    auto const picture = picture_of_size(300 * 1024);
    // Lays the picture between fixed members, so a case can vary what comes before it and what
    // follows. Both before and after are raw JSON without outer commas, and picture_json must
    // bring its own quotes.
    auto const record = [&](std::string const& picture_json, std::string const& before = R"("name": "Bo", "mode": "idle")",
                            std::string const& after = R"("savedAt": 5)") {
        return "{" + before + R"(, "x": 1, "y": 2, "mood": 72, "intimacy": 8, "customPetImage": )" + picture_json + ", " + after + "}";
    };
    auto const with_picture = [&](std::string const& text) { return bo([&](auto& s) { s.customPetImage = text; }); };
    std::string const quoted = "\"" + picture + "\"";
    std::string const long_name(100 * 1024, 'n');

    // The cases put the difficulty before, inside or after the picture, so that each part of the
    // text is still held to the rules. The escape case inserts \/ after 1000 characters, which
    // adds two characters to the file and one to the record. The last case gives the name the same
    // long text, which must not be taken for the picture.
    std::vector<ReadCase> const cases = {
        { "plain", record(quoted), with_picture(picture) },
        { "array", R"(["Bo","idle",1,2,72,8,)" + quoted + ",5]", with_picture(picture) },
        { "picture first", "{\"customPetImage\": " + quoted + R"(, "name": "Bo", "mode": "idle", )" BO_TAIL "}", with_picture(picture) },
        { "escape inside the picture", record("\"" + picture.substr(0, 1000) + "\\/" + picture.substr(1000) + "\""),
            with_picture(picture.substr(0, 1000) + "/" + picture.substr(1000)) },
        { "non-ASCII inside the picture", record("\"" + picture + "鸭\""), with_picture(picture + "鸭") },
        { "long name before the picture", record(quoted, "\"name\": \"" + long_name + "\", \"mode\": \"idle\""),
            bo([&](auto& s) { s.name = long_name, s.customPetImage = picture; }) },
        { "unknown member after", record(quoted, R"("name": "Bo", "mode": "idle")", R"("savedAt": 5, "v": [1])"), with_picture(picture) },
        { "picture given twice", record(quoted, R"("name": "Bo", "mode": "idle")", R"("savedAt": 5, "customPetImage": null)"), {}, "duplicate member 'customPetImage'" },
        { "picture not closed", record("\"" + picture), {}, "parse error" },
        { "missing savedAt after", record(quoted, R"("name": "Bo", "mode": "idle")", R"("other": 5)"), {}, "key 'savedAt' not found" },
        { "fraction after", record(quoted, R"("name": "Bo", "mode": "idle")", R"("savedAt": 5.0)"), {}, "(/savedAt)" },
        { "trailing characters", record(quoted) + "x", {}, "parse error" },
        { "invalid UTF-8 at the end of the picture", record("\"" + picture + "\xE4\xB8\""), {}, "ill-formed UTF-8" },
        { "picture in a name's place", record(quoted, "\"name\": " + quoted + ", \"mode\": \"idle\""),
            bo([&](auto& s) { s.name = picture, s.customPetImage = picture; }) },
    };
    for (auto const& c : cases)
        expect_load(*this, c);
}

TEST_F(StateStore, BadFileFailsEveryLoadUntilTheNextSave)
{
    // The text stops before the value. The second load must fail like the first, as loading
    // neither repairs nor removes the file, and the save must succeed without needing a readable
    // file before it.
    write_state_file("{\"name\":");
    EXPECT_FALSE(load_pet_state());
    EXPECT_FALSE(load_pet_state());
    EXPECT_EQ(file_bytes(state_file()), "{\"name\":");
    ASSERT_TRUE(save_pet_state(bo()));
    EXPECT_EQ(**load_pet_state(), bo());
}

}

// --- faults found by fuzzing and by killing saves ----------------------------------

namespace {

// The JSON library stops at a NUL byte as at the end of its input; nothing may follow
// the record, a NUL byte included, and the error names where the byte stands.
TEST_F(StateStore, NulByteAfterTheRecordIsRefusedWithItsPosition)
{
    using namespace std::string_literals;
    // The line break inside the record makes the expected position depend on counting lines too.
    // The second line is 46 characters of members and the closing brace, so a NUL right after it
    // is column 48.
    std::string const record = "{\"name\":\"Bo\",\"mode\":\"idle\",\n" BO_TAIL "}";
    auto const large = bo([](auto& s) { s.customPetImage = picture_of_size(64 * 1024); });
    auto const large_text = state_file_text(large);
    ASSERT_TRUE(large_text);
    struct Case {
        char const* name;
        std::string text;
        char const* error;
    };
    // The s suffix gives each literal its full length; without it the text would end at the NUL
    // and the case would test a correct record.
    Case const cases[] = {
        { "NUL and junk after the record", record + "\0junk"s, "line 2, column 48" },
        { "NUL alone after the record", record + "\0"s, "line 2, column 48" },
        { "NUL after white space", record + "\n\0{}"s, "line 3, column 1" },
        { "large file with NUL and junk", *large_text + "\0junk"s, "NUL byte" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The text reader and the file loader are separate ways in, and both must refuse the byte.
        EXPECT_FALSE(saved_pet_state_from_file_text(c.text)) << "accepted as text";
        write_state_file(c.text);
        auto const loaded = load_pet_state();
        ASSERT_FALSE(loaded) << "accepted as a file";
        EXPECT_NE(loaded.error().find(c.error), std::string::npos) << loaded.error();
    }
}

// A pet killed mid-save leaves "pet-state.json.<pid>-<n>.tmp"; the next pet removes
// those whose process is gone and leaves everything else alone.
TEST_F(StateStore, SweepRemovesTemporariesOfProcessesThatAreGone)
{
    fs::create_directories(state_file().parent_path());
    auto const folder = state_file().parent_path();
    struct Case {
        char const* name;
        bool removed;
    };
    // A name is removed only if it is the state file's name, a process number, a hyphen, a second
    // number and .tmp, with nothing missing and nothing added. The near misses each break one part
    // of that form.
    Case const cases[] = {
        { "pet-state.json.4242-0.tmp", true },
        { "pet-state.json.4242-17.tmp", true },
        { "pet-state.json.77-3.tmp", false }, // its process still runs
        { "pet-state.json", false },
        { "pet-state.json.4242.tmp", false },
        { "pet-state.json.4242-.tmp", false },
        { "pet-state.json.-1.tmp", false },
        { "pet-state.json.42x-1.tmp", false },
        { "pet-state.json.4242-1-2.tmp", false },
        { "other.json.4242-0.tmp", false },
        { "pet-state.json.4242-0.tmp.keep", false },
    };
    for (auto const& c : cases)
        std::ofstream(folder / c.name) << "x";
    // Whether a process runs is decided by the function passed in, so the outcome does not depend
    // on the real processes of the machine. Here only 77 counts as running, which leaves the two
    // well-formed 4242 names to be removed.
    auto const removed = sweep_leftover_temporaries([](int pid) { return pid == 77; });
    EXPECT_EQ(removed, 2u);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Checked for each name, since a count of two alone would not show that the right two
        // went.
        EXPECT_EQ(!fs::exists(folder / c.name), c.removed);
    }
}

TEST_F(StateStore, SweepWithoutTheFolderDoesNothing)
{
    // The function reports each process as gone, so the zero can only come from the absent folder,
    // which the sweep must not create either.
    EXPECT_EQ(sweep_leftover_temporaries([](int) { return false; }), 0u);
    EXPECT_FALSE(fs::exists(state_file().parent_path()));
}

}
