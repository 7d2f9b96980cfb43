#include "store/media_folder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <iterator>
#include <openssl/evp.h>
#include <unistd.h>
#include <vector>

namespace zub::store {

namespace {

constexpr std::array<std::string_view, 2> media_extensions { "png", "webm" };
constexpr size_t hash_digits = 64;

std::string hex(std::span<unsigned char const> bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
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

}

std::string content_hash(std::span<unsigned char const> bytes)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
    return hex(std::span(digest.data(), size));
}

bool is_media_name(std::string_view name)
{
    auto const dot = name.find('.');
    if (dot != hash_digits)
        return false;
    auto const hash = name.substr(0, dot);
    auto const extension = name.substr(dot + 1);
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
    std::filesystem::remove_all(m_root / "tmp", error);
    std::filesystem::create_directories(m_root / "tmp", error);
    if (error)
        return Error { "cannot create the media folder " + m_root.string() + ": " + error.message() };
    return Done {};
}

Expected<std::string> MediaFolder::put(std::span<unsigned char const> bytes, std::string_view extension)
{
    auto const name = content_hash(bytes) + "." + std::string(extension);
    if (std::filesystem::exists(m_root / name))
        return name;
    auto const temporary = temporary_path(extension);
    {
        std::ofstream file(temporary, std::ios::binary);
        file.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!file.flush())
            return Error { "cannot write " + temporary.string() };
    }
    std::error_code error;
    std::filesystem::rename(temporary, m_root / name, error);
    if (error)
        return Error { "cannot store " + name + ": " + error.message() };
    return name;
}

Expected<std::string> MediaFolder::adopt(std::filesystem::path const& temporary, std::string_view extension)
{
    auto bytes = read_file(temporary);
    if (!bytes)
        return Error { bytes.error() };
    auto const name = content_hash(*bytes) + "." + std::string(extension);
    std::error_code error;
    std::filesystem::rename(temporary, m_root / name, error);
    if (error)
        return Error { "cannot store " + name + ": " + error.message() };
    return name;
}

std::filesystem::path MediaFolder::temporary_path(std::string_view extension)
{
    static std::atomic<uint64_t> counter { 0 };
    return m_root / "tmp" / (std::to_string(::getpid()) + "-" + std::to_string(counter++) + "." + std::string(extension));
}

std::optional<std::filesystem::path> MediaFolder::path_of(std::string_view name) const
{
    if (!is_media_name(name))
        return std::nullopt;
    return m_root / std::string(name);
}

}
