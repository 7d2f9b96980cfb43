#pragma once
// The service's HTTP face: the page at /, the API under /api, the media under /media/.

#include "http/event_server.h"
#include "cutout/saliency_model.h"
#include "page_table.h"
#include "store/media_folder.h"
#include "store/store.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zub::http {

struct ServiceContext {
    store::Store& store;
    store::MediaFolder& media;
    std::function<void()> job_queued; // wakes the job runner
    PageTable pages;
    std::optional<std::filesystem::path> downloads;
    std::string fallback_origin; // used when a request has no usable Host
    int max_waiting_jobs { 64 };
    // Threads that answer whole requests; connections themselves hold none.
    int http_threads { 32 };
    RequestRules rules;
    // Seeds the photo cut-outs when the service was given one; shared with cuts still running.
    std::shared_ptr<cutout::SaliencyModel const> cutout_model;
};

// A server with every route; the context must outlive it.
std::unique_ptr<Server> make_server(ServiceContext&);

}
