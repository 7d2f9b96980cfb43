#pragma once
// The pet's state file: where it lives, and the store that keeps the record there between
// runs. The record and its rules are in state_record.h, its text in state_text.h.

#include "result.h"
#include "state_record.h"
#include "state_text.h"

#include <cstddef>
#include <filesystem>
#include <optional>

namespace zub {

// <app data>/ZubDesktopPet/pet-state.json, the folder by xdg::app_data_home().
// Worked out afresh at every call, from the environment.
std::filesystem::path pet_state_path();

// True while a process of that id exists.
bool process_is_running(int pid);

// The state file at one path, given once when the store is made.
class PetStateStore {
public:
    explicit PetStateStore(std::filesystem::path file);

    std::filesystem::path const& path() const { return m_path; }

    // Replaces the file whole: a save that fails leaves the previous file as it was.
    Status save(SavedPetState const&) const;

    // No file gives an empty optional; a bad file gives its error text.
    Expected<std::optional<SavedPetState>> load() const;

    // Removes the temporary files ("pet-state.json.<pid>-<n>.tmp") that saves of processes
    // now gone left beside the state file when they were killed mid-write. Returns how many.
    size_t sweep_leftover_temporaries(bool (*is_running)(int pid) = process_is_running) const;

private:
    std::filesystem::path m_path;
};

// The same, on the store at pet_state_path() as the environment gives it at the call.
Status save_pet_state(SavedPetState const&);
Expected<std::optional<SavedPetState>> load_pet_state();
size_t sweep_leftover_temporaries(bool (*is_running)(int pid) = process_is_running);

}
