#include "state_store.h"

#include "atomic_file.h"
#include "xdg_folders.h"

#include <array>
#include <string_view>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

namespace zub {

namespace {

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
    auto const start = plain_picture_offset(*head);
    if (!start)
        return {};

    auto picture = read_file_part(fd, *start, size - *start);
    if (!picture)
        return {};
    auto const length = plain_text_length(*picture);

    auto const without_picture = head->substr(0, *start) + picture->substr(length);
    auto state = read_plain_state_text(without_picture);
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

}

std::filesystem::path pet_state_path()
{
    return xdg::app_data_home() / "ZubDesktopPet" / "pet-state.json";
}

PetStateStore::PetStateStore(std::filesystem::path file)
    : m_path(std::move(file))
{
}

Status PetStateStore::save(SavedPetState const& state) const
{
    auto const text = file_text(state);
    if (!text)
        return Error { text.error() };
    std::error_code error;
    std::filesystem::create_directories(m_path.parent_path(), error);
    if (error)
        return Error { error.message() };
    std::array<std::string_view, 3> const pieces { text->head, text->picture, text->tail };
    return replace_file(m_path, pieces);
}

Expected<std::optional<SavedPetState>> PetStateStore::load() const
{
    struct stat info { };
    if (::stat(m_path.c_str(), &info) != 0)
        return std::optional<SavedPetState> {};
    auto state = read_state_file(m_path);
    if (!state)
        return Error { state.error() };
    return std::optional<SavedPetState>(std::move(*state));
}

size_t PetStateStore::sweep_leftover_temporaries(bool (*is_running)(int pid)) const
{
    return remove_leftover_temporaries(m_path, is_running);
}

Status save_pet_state(SavedPetState const& state)
{
    return PetStateStore(pet_state_path()).save(state);
}

Expected<std::optional<SavedPetState>> load_pet_state()
{
    return PetStateStore(pet_state_path()).load();
}

size_t sweep_leftover_temporaries(bool (*is_running)(int pid))
{
    return PetStateStore(pet_state_path()).sweep_leftover_temporaries(is_running);
}

}
