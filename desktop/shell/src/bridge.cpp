/*
 * Builds the script that gives the page its invoke function, and reads the messages that function
 * sends. bridge_script fills the key and the channel, command and path constants into a template;
 * the page's calls then come back as text to parse_bridge_message, which checks the key and splits
 * off the command. The arguments stay text until parse_bridge_args reads them, so a large record
 * costs no JSON parse while the call is being sorted.
 */
#include "bridge.h"

#include "json_text.h"
#include "random_hex.h"

#include <array>
#include <cstdio>
#include <optional>

namespace zub {

namespace {

// The @…@ marks are filled in by bridge_script. The channel's post function and fetch are bound
// when the script runs, so a later replacement of window.fetch does not affect calls. Failures
// reach the caller as plain strings, and answers must be JSON text because invoke parses them.
// defineProperty leaves the bridge neither writable nor configurable.
constexpr std::string_view script_template = R"JS((() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers["@CHANNEL@"];
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const send = window.fetch.bind(window);
  const key = "@KEY@";
  // Saves carry the whole record, a picture of megabytes included: they travel as the body
  // of a request to the app origin, which the shell reads off the window's thread, rather
  // than as a message, which it would have to take in on that thread. All of them go this
  // way, so they reach the shell in the order they were made.
  const postedCommands = new Set(["@POSTED@"]);
  const postRequest = async (message) => {
    const response = await send("@POST_PATH@", { method: "POST", body: message, cache: "no-store" });
    const text = await response.text();
    if (!response.ok) throw new Error(text);
    return text;
  };
  // One call per promise; the shell answers calls one at a time, in the order they arrive.
  const invoke = async (command, args) => {
    const name = String(command);
    const message = JSON.stringify({ key, command: name, args: args === undefined ? {} : args });
    let reply;
    try {
      reply = await (postedCommands.has(name) ? postRequest(message) : post(message));
    } catch (error) {
      throw error && typeof error.message === "string" ? error.message : String(error);
    }
    return JSON.parse(reply);
  };
  const core = Object.freeze({ invoke });
  Object.defineProperty(window, "__PET_SHELL__", { value: Object.freeze({ core }) });
})();
)JS";

void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    // The search resumes after the inserted text, so a replacement that contains the mark is not
    // replaced again.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Compares in time independent of where the texts first differ.
bool same_key(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // Differences are gathered over the whole length instead of stopping at the first; only a
    // difference in length returns early.
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

}

std::string random_bridge_key() { return random_hex<16>(); }

std::string bridge_script(std::string_view key)
{
    std::string script(script_template);
    // Values go into JavaScript string literals unescaped, so none may hold a quote, a backslash
    // or a line break.
    replace_all(script, "@CHANNEL@", bridge_channel);
    replace_all(script, "@KEY@", key);
    replace_all(script, "@POSTED@", posted_command);
    replace_all(script, "@POST_PATH@", bridge_post_path);
    return script;
}

namespace {

// The layout the bridge script writes: header, command name without escapes, arguments.
std::optional<BridgeCall> read_bridge_layout(std::string_view message, std::string_view key)
{
    constexpr std::string_view key_head = R"({"key":")";
    constexpr std::string_view command_head = R"(","command":")";
    // The length check ensures that the key and the command head fit, without which the substr
    // past the key below could throw.
    if (!message.starts_with(key_head) || !message.ends_with('}') || message.size() < key_head.size() + key.size() + command_head.size())
        return {};
    auto rest = message.substr(key_head.size());
    if (!same_key(rest.substr(0, key.size()), key) || !rest.substr(key.size()).starts_with(command_head))
        return {};
    rest.remove_prefix(key.size() + command_head.size());
    auto const name_end = rest.find('"');
    if (name_end == std::string_view::npos)
        return {};
    // An escaped quote would end the name too soon, so a name with a backslash is left to the full
    // parser.
    auto const name = rest.substr(0, name_end);
    if (name.find('\\') != std::string_view::npos)
        return {};
    rest.remove_prefix(name_end + 1);
    constexpr std::string_view args_head = R"(,"args":)";
    if (!rest.starts_with(args_head))
        return {};
    rest.remove_prefix(args_head.size());
    // Drops the brace that closes the message. It is still there, since the message ends in one
    // and the head just removed ends in a colon. {"key":"K","command":"exit_app","args":{}} leaves
    // {} as the arguments.
    rest.remove_suffix(1);
    return BridgeCall { std::string(name), std::string(rest) };
}

}

Expected<BridgeCall> parse_bridge_message(std::string_view message, std::string_view key)
{
    if (auto nul = nul_byte_error(message))
        return Error { "malformed bridge message: " + nul->text };
    // No result here is not yet a refusal: a wrong key or another member order goes on to the full
    // parse, which decides.
    if (auto call = read_bridge_layout(message, key))
        return std::move(*call);
    auto parsed = nlohmann::json::parse(message, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return Error { "malformed bridge message" };
    // The key is checked before the command, so a caller without it learns nothing about the rest
    // of its message.
    auto const sent_key = parsed.find("key");
    if (sent_key == parsed.end() || !sent_key->is_string() || !same_key(sent_key->get_ref<std::string const&>(), key))
        return Error { "call refused: not from the shell's own page" };
    auto const command = parsed.find("command");
    if (command == parsed.end() || !command->is_string())
        return Error { "malformed bridge message" };
    auto args = parsed.find("args");
    // Absent arguments count as an empty object; others are written out again so that both paths
    // hand on text.
    return BridgeCall { command->get<std::string>(), args == parsed.end() ? std::string("{}") : args->dump() };
}

Expected<nlohmann::json> parse_bridge_args(std::string_view args_text)
{
    if (auto nul = nul_byte_error(args_text))
        return Error { "malformed bridge message: " + nul->text };
    try {
        // The throwing form of parse is used here for its message, which goes into the error.
        return nlohmann::json::parse(args_text);
    } catch (nlohmann::json::exception const& error) {
        return Error { std::string("malformed bridge message: ") + error.what() };
    }
}

}
