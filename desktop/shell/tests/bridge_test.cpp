/*
 * Checks the bridge between the page and the shell: a random key, the script that carries it into
 * the page, and the parsing of the messages that come back. A message is read in two steps:
 * parse_bridge_message checks key and command and hands on the arguments as raw text, and
 * parse_bridge_args reads that text later. A message can therefore pass the first step and fail
 * the second. Tables of named cases drive most tests.
 */
#include "bridge.h"

#include <gtest/gtest.h>
#include <set>

using namespace zub;

namespace {

TEST(BridgeKey, FreshAndLongAtEveryLaunch)
{
    // Equal keys collapse in the set, so 64 entries at the end mean that no two of the 64 keys
    // were the same.
    std::set<std::string> keys;
    for (int i = 0; i < 64; ++i) {
        auto key = random_bridge_key();
        EXPECT_EQ(key.size(), 32u);
        EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
        keys.insert(std::move(key));
    }
    EXPECT_EQ(keys.size(), 64u);
}

TEST(BridgeMessages, OnlyCallsCarryingTheKeyAreAccepted)
{
    std::string const key = "0123456789abcdef0123456789abcdef";
    struct Case {
        char const* name;
        std::string message;
        bool accepted;
    };
    // The refused keys come close on purpose: one differs in its last digit only, one is the first
    // half of the key, one is the whole key with a 0 added. A comparison that stopped at the
    // shorter length would accept the last two.
    Case const cases[] = {
        { "own page", R"({"key":")" + key + R"(","command":"exit_app","args":{}})", true },
        { "args omitted", R"({"key":")" + key + R"(","command":"load_pet_state"})", true },
        { "wrong key", R"({"key":"0123456789abcdef0123456789abcdee","command":"exit_app","args":{}})", false },
        { "prefix of the key", R"({"key":"0123456789abcdef","command":"exit_app"})", false },
        { "no key", R"({"command":"exit_app","args":{}})", false },
        { "key not a string", R"({"key":1,"command":"exit_app"})", false },
        { "command not a string", R"({"key":")" + key + R"(","command":7})", false },
        { "not json", "exit_app", false },
        { "not an object", R"(["exit_app"])", false },
        { "members in another order", R"({"command":"exit_app","args":{},"key":")" + key + R"("})", true },
        { "wrong key in the bridge's layout", R"({"key":"0123456789abcdef0123456789abcdee","command":"exit_app","args":{}})", false },
        { "longer key in the bridge's layout", R"({"key":")" + key + R"(0","command":"exit_app","args":{}})", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto call = parse_bridge_message(c.message, key);
        EXPECT_EQ(call.has_value(), c.accepted);
    }
    auto call = parse_bridge_message(R"({"key":")" + key + R"(","command":"move_pet_window","args":{"x":1,"y":2}})", key);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->command, "move_pet_window");
    // The arguments are still text here, exactly as the message spelled them; only
    // parse_bridge_args turns them into JSON.
    EXPECT_EQ(call->args_text, R"({"x":1,"y":2})");
    auto const args = parse_bridge_args(call->args_text);
    ASSERT_TRUE(args);
    EXPECT_EQ(*args, (nlohmann::json { { "x", 1 }, { "y", 2 } }));
}

// The arguments are read later, by whoever answers; either way they must be one JSON value.
TEST(BridgeMessages, ArgumentsTravelAsWrittenAndAreCheckedWhenRead)
{
    std::string const key = "0123456789abcdef0123456789abcdef";
    struct Case {
        char const* name;
        std::string message;
        char const* args_text;
        bool args_read;
    };
    // The first case has an escaped quote and a brace inside a string, neither of which may end
    // the arguments early. Omitted arguments read as an empty object. In the fourth, the text runs
    // on to the message's closing brace, so the extra member comes along and the second step
    // refuses it.
    Case const cases[] = {
        { "bridge layout", R"({"key":")" + key + R"(","command":"save_pet_state","args":{"state":{"name":"a\"}"}}})", R"({"state":{"name":"a\"}"}})", true },
        { "other layout", R"({"args":{"x":1},"command":"move_pet_window","key":")" + key + R"("})", R"({"x":1})", true },
        { "args omitted", R"({"key":")" + key + R"(","command":"load_pet_state"})", "{}", true },
        { "something after the arguments", R"({"key":")" + key + R"(","command":"exit_app","args":{},"more":1})", R"({},"more":1)", false },
        { "arguments cut short", R"({"key":")" + key + R"(","command":"exit_app","args":{"x":})", R"({"x":)", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto call = parse_bridge_message(c.message, key);
        // Faulty arguments do not make this step fail: key and command are sound in all five
        // cases.
        ASSERT_TRUE(call) << call.error();
        EXPECT_EQ(call->args_text, c.args_text);
        EXPECT_EQ(parse_bridge_args(call->args_text).has_value(), c.args_read);
    }
}

TEST(BridgeScript, CarriesKeyAndChannel)
{
    auto const script = bridge_script("feedc0de");
    EXPECT_NE(script.find("\"feedc0de\""), std::string::npos);
    EXPECT_NE(script.find("__PET_SHELL__"), std::string::npos);
    // A placeholder left in the script would mean that its value was not filled in.
    EXPECT_EQ(script.find("@KEY@"), std::string::npos);
    EXPECT_EQ(script.find("@CHANNEL@"), std::string::npos);
}

}

namespace {

// A NUL byte would end the JSON library's input early and let anything after the call pass.
TEST(BridgeMessages, NulByteAfterTheCallIsRefusedWithItsPosition)
{
    using namespace std::string_literals;
    std::string const key = "0123456789abcdef0123456789abcdef";
    std::string const call = R"({"key":")" + key + R"(","command":"exit_app","args":{}})";
    // The s suffix keeps the bytes after the NUL; a plain literal would end there. The third
    // message has its NUL at offset 10, after the first two digits of the key.
    for (auto const& message : { call + "\0junk"s, call + "\0"s, call.substr(0, 10) + "\0"s + call.substr(10) }) {
        auto const parsed = parse_bridge_message(message, key);
        ASSERT_FALSE(parsed) << "accepted";
        EXPECT_NE(parsed.error().find("NUL byte at offset"), std::string::npos) << parsed.error();
    }
    auto const parsed = parse_bridge_message(call + "\0junk"s, key);
    // Columns count from 1, so a NUL at offset call.size() stands in column call.size() + 1.
    EXPECT_NE(parsed.error().find("column " + std::to_string(call.size() + 1)), std::string::npos) << parsed.error();
}

}
