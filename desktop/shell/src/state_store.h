#pragma once
// The pet's one persisted record and the file that keeps it between runs.

#include "result.h"

#include <cstdint>
#include <filesystem>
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

// Reads a record from the text of a state file: the same rules, plus the
// file's own (no byte-order mark, no duplicate members, nothing after the value).
Expected<SavedPetState> saved_pet_state_from_file_text(std::string_view);

// The record as JSON, members in their declared order, customPetImage always present.
nlohmann::ordered_json saved_pet_state_to_json(SavedPetState const&);

// The exact text the state file holds. Fails only for strings that are not
// valid UTF-8, which the file must never contain.
Expected<std::string> state_file_text(SavedPetState const&);

// Writes a small file whole, as the state file is written: readers see the old file or
// the new one, never a part, and the new one is on disk before it replaces the old.
Status replace_file_atomically(std::filesystem::path const& target, std::string_view text);

// Worked out afresh at every call, from the environment.
std::filesystem::path pet_state_path();

// Replaces the file whole: a save that fails leaves the previous file as it was.
Status save_pet_state(SavedPetState const&);

// No file gives an empty optional; a bad file gives its error text.
Expected<std::optional<SavedPetState>> load_pet_state();

// True while a process of that id exists.
bool process_is_running(int pid);

// Removes the temporary files ("pet-state.json.<pid>-<n>.tmp") that saves of processes
// now gone left beside the state file when they were killed mid-write. Returns how many.
size_t sweep_leftover_temporaries(bool (*is_running)(int pid) = process_is_running);

}
