#pragma once
// Keeps the data folder from growing for ever: candidates nobody made a pet of, and media
// files no row names any more, go once they are older than the retention period.

#include "store/media_folder.h"
#include "store/store.h"

#include <chrono>

namespace zub::store {

struct SweepResult {
    int candidates { 0 }; // rows removed
    int files { 0 };      // media files removed
};

// Removes candidates made more than `retention` ago that no pet or job uses, then media files
// last written more than `retention` ago that no row names. A file any pet or job (running or
// not) names is never touched, and neither is a young file whose row may not be stored yet.
Expected<SweepResult> sweep_unused_media(Store&, MediaFolder const&, std::chrono::milliseconds retention);

}
