#pragma once
// The pet's one persisted record and its rules: what a value must be to be read as a
// record, from the page's JSON or from a state file's text, and how it is written.

#include "result.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zub {

struct SavedPetState {
    std::string name;
    std::string mode;
    int32_t x { 0 };
    int32_t y { 0 };
    int32_t mood { 0 };
    int32_t intimacy { 0 };
    std::optional<std::string> customPetImage;
    uint64_t savedAt { 0 };

    bool operator==(SavedPetState const&) const = default;
};

// Reads a record from an already parsed JSON value (the page's `state` argument).
Expected<SavedPetState> saved_pet_state_from_json(nlohmann::json const&);

// The record as JSON, members in their declared order, customPetImage always present.
nlohmann::ordered_json saved_pet_state_to_json(SavedPetState const&);

// Reads a state file's text through the JSON library: the rules of the JSON value plus
// the file's own (no byte-order mark, no NUL byte, no duplicate members, nothing after
// the value). The final word on any text, and the source of its error texts.
Expected<SavedPetState> saved_pet_state_from_json_text(std::string_view);

}
