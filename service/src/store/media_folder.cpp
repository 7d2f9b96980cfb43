/*
 * Stores media files under names made from the SHA-256 of their bytes, so equal content with an
 * equal extension shares one file. New bytes are written under the folder's tmp directory, synced,
 * and renamed to their final name, so a reader does not meet a half-written file there. Preparing
 * creates that directory and must come before anything is put. Looking up a path accepts only
 * names of the exact form the store makes.
 */
#include "store/media_folder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <openssl/evp.h>
#include <random>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace zub::store {

namespace {

// A new kind of file must be listed here before path_of accepts its names; put and adopt do not
// check their extension against this list.
constexpr std::array<std::string_view, 2> media_extensions { "png", "webm" };
// SHA-256 gives 32 bytes, two hex digits each.
constexpr size_t hash_digits = 64;

std::string hex(std::span<unsigned char const> bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    // The high half comes first: byte 0x3f becomes "3f". The digits are lower case, as
    // is_media_name demands.
    for (auto byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

Expected<std::vector<unsigned char>> read_file(std::filesystem::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return Error { "cannot read " + path.string() };
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(file), {});
}

// Flushes a file's or a folder's bytes to the disk.
Status sync_to_disk(std::filesystem::path const& path)
{
    // Reading rights are enough to sync, and a folder cannot be opened for writing.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Error { "cannot open " + path.string() + " to sync it" };
    bool const synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced)
        return Error { "cannot sync " + path.string() + " to the disk" };
    return Done {};
}

// A content name is served and cached for good, so its bytes are on the disk before it is
// taken, and the rename after.
Status move_into_place(std::filesystem::path const& temporary, std::filesystem::path const& final_path)
{
    if (auto synced = sync_to_disk(temporary); !synced)
        return synced;
    if (auto synced = sync_to_disk(temporary.parent_path()); !synced)
        return synced;
    std::error_code error;
    // Replaces a file already at the final name in one step. It works only within one file system,
    // so the temporary must lie on the same one as the media folder.
    std::filesystem::rename(temporary, final_path, error);
    if (error)
        return Error { "cannot store " + final_path.filename().string() + ": " + error.message() };
    return sync_to_disk(final_path.parent_path());
}

}

std::string content_hash(std::span<unsigned char const> bytes)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
    // The buffer has room for the largest digest OpenSSL knows; only the bytes actually written
    // are turned into text.
    return hex(std::span(digest.data(), size));
}

bool is_media_name(std::string_view name)
{
    auto const dot = name.find('.');
    // The first dot must follow exactly 64 characters. A name without a dot fails here too, so the
    // cuts below stay in range.
    if (dot != hash_digits)
        return false;
    auto const hash = name.substr(0, dot);
    auto const extension = name.substr(dot + 1);
    // Only hex digits before the dot and a listed extension after it leave no room for a slash or
    // a parent folder. A second dot fails as well: "png.webm" is not a listed extension.
    return std::ranges::all_of(hash, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })
        && std::ranges::find(media_extensions, extension) != media_extensions.end();
}

MediaFolder::MediaFolder(std::filesystem::path root)
    : m_root(std::move(root))
{
}

Status MediaFolder::prepare()
{
    std::error_code error;
    std::filesystem::create_directories(m_root / "tmp", error);
    if (error)
        return Error { "cannot create the media folder " + m_root.string() + ": " + error.message() };
    // Other service processes may share the folder and be writing here right now: only files
    // far older than any render are left over from an interrupted run.
    auto const stale = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    // If the folder cannot be listed, the error code makes this an empty range and the cleanup is
    // skipped.
    for (auto const& entry : std::filesystem::directory_iterator(m_root / "tmp", error)) {
        std::error_code ignored;
        // If another process has just removed the file, its time reads as the earliest possible,
        // and the removal then finds nothing to do.
        if (entry.last_write_time(ignored) < stale)
            std::filesystem::remove(entry.path(), ignored);
    }
    return Done {};
}

Expected<std::string> MediaFolder::put(std::span<unsigned char const> bytes, std::string_view extension)
{
    auto const name = content_hash(bytes) + "." + std::string(extension);
    if (std::filesystem::exists(m_root / name)) {
        // Offered again: young once more, so a sweep leaves it while its new row is stored.
        std::error_code ignored;
        std::filesystem::last_write_time(m_root / name, std::filesystem::file_time_type::clock::now(), ignored);
        return name;
    }
    auto const temporary = temporary_path(extension);
    {
        // The inner block closes the file before it is synced and renamed.
        std::ofstream file(temporary, std::ios::binary);
        file.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Buffered bytes may reach the system only now, so a full disk shows up here; a failed
        // open or write is caught by the same test.
        if (!file.flush())
            return Error { "cannot write " + temporary.string() };
    }
    if (auto moved = move_into_place(temporary, m_root / name); !moved) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return Error { moved.error() };
    }
    return name;
}

// Moves a finished file into the store without copying it, though its bytes are read into memory
// for the hash. The caller must have closed it. On failure this does not delete the temporary,
// unlike put after a failed move; that stays with the caller.
Expected<std::string> MediaFolder::adopt(std::filesystem::path const& temporary, std::string_view extension)
{
    auto bytes = read_file(temporary);
    if (!bytes)
        return Error { bytes.error() };
    auto const name = content_hash(*bytes) + "." + std::string(extension);
    if (auto moved = move_into_place(temporary, m_root / name); !moved)
        return Error { moved.error() };
    return name;
}

std::filesystem::path MediaFolder::temporary_path(std::string_view extension)
{
    // The process's own random prefix keeps names apart across machines sharing the folder.
    static std::string const prefix = [] {
        std::random_device random;
        return std::to_string(::getpid()) + "-" + std::to_string(random()) + "-";
    }();
    // Atomic, so threads asking at the same moment get different numbers. The prefix is made once
    // per process, and a name looks like "4711-90210-0.png".
    static std::atomic<uint64_t> counter { 0 };
    return m_root / "tmp" / (prefix + std::to_string(counter++) + "." + std::string(extension));
}

// Checks only the form of the name; the file itself may not exist.
std::optional<std::filesystem::path> MediaFolder::path_of(std::string_view name) const
{
    if (!is_media_name(name))
        return std::nullopt;
    return m_root / std::string(name);
}

}
