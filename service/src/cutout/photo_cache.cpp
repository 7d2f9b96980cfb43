/*
 * Keeps decoded photos in a list ordered by use: put adds at the front and drops from the back,
 * get moves its hit to the front, both under one mutex.
 */
#include "cutout/photo_cache.h"

#include "random_hex.h"

namespace zub::cutout {

namespace {

std::string new_photo_id() { return "photo-" + random_hex<12>(); }

size_t bytes_of(KeptPhoto const& k) { return k.photo.total() * k.photo.elemSize(); }

}

PhotoCache::PhotoCache(size_t max_photos, size_t max_bytes)
    : max_photos_(max_photos)
    , max_bytes_(max_bytes)
{
}

std::string PhotoCache::put(KeptPhoto kept)
{
    std::string id = new_photo_id();
    std::lock_guard lock(mutex_);
    // Counted before `kept` is moved from below; only the photo's pixels count, not `memory`.
    bytes_ += bytes_of(kept);
    entries_.push_front({ id, std::move(kept) });
    // The newest photo always stays, even one larger than the whole budget.
    while (entries_.size() > 1 && (entries_.size() > max_photos_ || bytes_ > max_bytes_)) {
        bytes_ -= bytes_of(entries_.back().kept);
        entries_.pop_back();
    }
    return id;
}

std::optional<KeptPhoto> PhotoCache::get(std::string const& id)
{
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->id == id) {
            // splice relinks the node without copying it; the copy returned next shares its pixels
            // with the entry.
            entries_.splice(entries_.begin(), entries_, it);
            return entries_.front().kept;
        }
    }
    return std::nullopt;
}

}
