#pragma once
// Decoded photos kept for a while under a random id, so that cutting a photo again with a
// visitor's strokes does not decode the upload again. Bounded by count and by bytes; the
// photo used longest ago goes first. Safe to use from several threads.

#include <cstddef>
#include "cutout/segment.h"

#include <list>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <optional>
#include <string>

namespace zub::cutout {

// A decoded photo with what its first cut learnt.
struct KeptPhoto {
    cv::Mat photo;
    std::shared_ptr<CutMemory const> memory;
};

class PhotoCache {
public:
    PhotoCache(size_t max_photos, size_t max_bytes);

    // Keeps the photo (never modified afterwards) and returns its new id.
    std::string put(KeptPhoto kept);
    // The photo, which becomes the most recently used; nothing when unknown or dropped.
    std::optional<KeptPhoto> get(std::string const& id);

private:
    struct Entry {
        std::string id;
        KeptPhoto kept;
    };
    size_t const max_photos_, max_bytes_;
    std::mutex mutex_;
    std::list<Entry> entries_; // most recently used first
    size_t bytes_ = 0;
};

}
