#pragma once
// The media files beside the database: every file is named by the hash of its bytes, so a
// name never changes meaning and can be cached for good.

#include "result.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zub::store {

class MediaFolder {
public:
    explicit MediaFolder(std::filesystem::path root);

    // Creates the folder and clears what an interrupted run left in its temporary folder.
    Status prepare();

    // Stores bytes under their content name ("<hash>.<extension>"), which it returns.
    Expected<std::string> put(std::span<unsigned char const> bytes, std::string_view extension);
    // Moves a finished temporary file into place under its content name.
    Expected<std::string> adopt(std::filesystem::path const& temporary, std::string_view extension);
    // A fresh name in the temporary folder, for a file being written.
    std::filesystem::path temporary_path(std::string_view extension);

    // The file of a content name; only names this folder makes are accepted.
    std::optional<std::filesystem::path> path_of(std::string_view name) const;

    std::filesystem::path const& root() const { return m_root; }

private:
    std::filesystem::path m_root;
};

// "<64 hex digits>.png" or ".webm": the only names that reach the file system.
bool is_media_name(std::string_view name);

// The SHA-256 of bytes, as 64 lower-case hex digits.
std::string content_hash(std::span<unsigned char const> bytes);

}
