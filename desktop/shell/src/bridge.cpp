#include "bridge.h"

#include "json_text.h"

#include <array>
#include <cstdio>
#include <sys/random.h>

namespace zub {

namespace {

constexpr std::string_view script_template = R"JS((() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers["@CHANNEL@"];
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const key = "@KEY@";
  // One call per promise; the shell answers calls one at a time, in the order they arrive.
  const invoke = async (command, args) => {
    const message = JSON.stringify({ key, command: String(command), args: args === undefined ? {} : args });
    let reply;
    try {
      reply = await post(message);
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
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Compares in time independent of where the texts first differ.
bool same_key(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

}

std::string random_bridge_key()
{
    std::array<unsigned char, 16> bytes {};
    size_t filled = 0;
    while (filled < bytes.size()) {
        auto const got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got > 0)
            filled += static_cast<size_t>(got);
    }
    std::string key;
    for (auto byte : bytes) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        key += hex;
    }
    return key;
}

std::string bridge_script(std::string_view key)
{
    std::string script(script_template);
    replace_all(script, "@CHANNEL@", bridge_channel);
    replace_all(script, "@KEY@", key);
    return script;
}

Expected<BridgeCall> parse_bridge_message(std::string_view message, std::string_view key)
{
    if (auto nul = nul_byte_error(message))
        return Error { "malformed bridge message: " + nul->text };
    auto parsed = nlohmann::json::parse(message, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return Error { "malformed bridge message" };
    auto const sent_key = parsed.find("key");
    if (sent_key == parsed.end() || !sent_key->is_string() || !same_key(sent_key->get_ref<std::string const&>(), key))
        return Error { "call refused: not from the shell's own page" };
    auto const command = parsed.find("command");
    if (command == parsed.end() || !command->is_string())
        return Error { "malformed bridge message" };
    auto args = parsed.find("args");
    return BridgeCall { command->get<std::string>(), args == parsed.end() ? nlohmann::json::object() : std::move(*args) };
}

}
