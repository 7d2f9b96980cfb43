// Saves and loads a pet record carrying a 5 MB picture, next to a plain write
// of the same bytes (over the previous file, flushed to disk) and a plain read
// of them into a std::string, and prints the median times and their ratios.
// Point TMPDIR at the disk to measure; the state file goes to a fresh folder there.

#include "state_store.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// An odd count gives the median a true middle value: with 25 rounds it is the sorted time at index
// 12.
constexpr int rounds = 25;
constexpr size_t picture_bytes = 5 * 1024 * 1024;

// The fixed seed makes every run measure the same text. The 22 characters of the prefix count
// towards the length, so the result is exactly 5,242,880 bytes.
std::string picture_data_url()
{
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 random(7);
    std::string url = "data:image/png;base64,";
    while (url.size() < picture_bytes)
        url += digits[random() % 64];
    return url;
}

// Prints the reason from errno, so call it straight after the failing system call, before anything
// else can change that value.
void fail(char const* what)
{
    std::perror(what);
    std::exit(1);
}

void plain_write(std::string const& path, std::string const& bytes)
{
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    // The chain stops at the first step that fails. A short write counts as a failure, and fsync
    // comes before close so that the time includes the flush to disk.
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0 || ::close(fd) != 0)
        fail("plain write");
}

std::string plain_read(std::string const& path)
{
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info { };
    if (fd < 0 || ::fstat(fd, &info) != 0)
        fail("plain read");
    // The string is sized from fstat so that one read can fill it; fewer bytes than that end the
    // run.
    std::string bytes(static_cast<size_t>(info.st_size), '\0');
    if (::read(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        fail("plain read");
    ::close(fd);
    return bytes;
}

// Takes a copy, so sorting leaves the caller's list in its order. The list must not be empty.
double median_ms(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double time_ms(std::function<void()> const& work)
{
    auto const start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}

int main()
{
    auto const temp = std::filesystem::temp_directory_path() / "state-store-bench-XXXXXX";
    std::string folder = temp.string();
    // mkdtemp writes the chosen name over the six X's, so it needs the string's own writable
    // buffer, and folder holds the real path only afterwards.
    if (!::mkdtemp(folder.data()))
        fail("mkdtemp");
    ::setenv("APPDATA", folder.c_str(), 1);

    zub::SavedPetState const state {
        .name = "小黄鸭",
        .mode = "idle",
        .x = 1200,
        .y = 640,
        .mood = 72,
        .intimacy = 8,
        .customPetImage = picture_data_url(),
        .savedAt = 1718000000000,
    };
    // Built once before the rounds, so the plain write is timed without any encoding.
    auto const text = zub::state_file_text(state);
    if (!text)
        fail("state_file_text");
    auto const plain_path = folder + "/plain.json";

    std::vector<double> save, load, write, read;
    for (int round = 0; round < rounds; ++round) {
        save.push_back(time_ms([&] {
            if (auto saved = zub::save_pet_state(state); !saved)
                std::fprintf(stderr, "save failed: %s\n", saved.error().c_str()), std::exit(1);
        }));
        // Starts out as an error, so only a load that really assigns a result can pass the check
        // below.
        zub::Expected<std::optional<zub::SavedPetState>> loaded = zub::Error {};
        load.push_back(time_ms([&] { loaded = zub::load_pet_state(); }));
        // The order matters: each test makes the next dereference valid, first for an error, then
        // for no saved record, and last for a record that differs from the one saved.
        if (!loaded || !*loaded || **loaded != state)
            std::fprintf(stderr, "load failed\n"), std::exit(1);
        // From the second round on this truncates and rewrites the file of the round before.
        write.push_back(time_ms([&] { plain_write(plain_path, *text); }));
        std::string bytes;
        read.push_back(time_ms([&] { bytes = plain_read(plain_path); }));
        if (bytes != *text)
            std::fprintf(stderr, "plain read gave other bytes\n"), std::exit(1);
    }

    double const save_ms = median_ms(save), write_ms = median_ms(write);
    double const load_ms = median_ms(load), read_ms = median_ms(read);
    std::printf("record: %zu bytes in %s, median of %d rounds\n", text->size(), folder.c_str(), rounds);
    // The ratio divides the medians, so 30 ms against 20 ms prints 1.50. The targets are only
    // printed and do not affect the exit status.
    std::printf("save  %8.2f ms   plain write+fsync %8.2f ms   ratio %.2f (target <= 2)\n", save_ms, write_ms, save_ms / write_ms);
    std::printf("load  %8.2f ms   plain read        %8.2f ms   ratio %.2f (target <= 1.5)\n", load_ms, read_ms, load_ms / read_ms);

    std::filesystem::remove_all(folder);
}
