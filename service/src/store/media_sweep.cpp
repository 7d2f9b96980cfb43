/*
 * Cleans up in two passes, rows first and files second, because removing a row can free its files.
 * Each pass measures age with its own clock: milliseconds since the epoch for rows, the file
 * system's clock for files. A database error ends the sweep before a file is touched, since
 * without the full list of names a used file would look unused.
 */
#include "store/media_sweep.h"

#include <string>
#include <unordered_set>

namespace zub::store {

Expected<SweepResult> sweep_unused_media(Store& store, MediaFolder const& media, std::chrono::milliseconds retention)
{
    auto const now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    SweepResult result;
    auto removed = store.remove_unused_candidates((now - retention).count());
    if (!removed)
        return Error { removed.error() };
    result.candidates = *removed;

    // Read after the rows went, so the files of the removed candidates count as unused.
    auto names = store.media_in_use();
    if (!names)
        return Error { names.error() };
    std::unordered_set<std::string> const in_use(names->begin(), names->end());

    auto const oldest_kept = std::filesystem::file_time_type::clock::now() - retention;
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator(media.root(), error)) {
        auto const name = entry.path().filename().string();
        if (!is_media_name(name) || in_use.contains(name))
            continue;
        std::error_code ignored;
        auto const written = entry.last_write_time(ignored);
        // A file whose time cannot be read is kept for a later sweep.
        if (ignored || written >= oldest_kept)
            continue;
        if (std::filesystem::remove(entry.path(), ignored))
            ++result.files;
    }
    if (error)
        return Error { "cannot list the media folder " + media.root().string() + ": " + error.message() };
    return result;
}

}
