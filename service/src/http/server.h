#pragma once
// The service's HTTP face: the page at /, the API under /api, the media under /media/.

#include "page_table.h"
#include "store/media_folder.h"
#include "store/store.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace httplib {
class Server;
}

namespace zub::http {

struct ServiceContext {
    store::Store& store;
    store::MediaFolder& media;
    std::function<void()> job_queued; // wakes the job runner
    PageTable pages;
    std::optional<std::filesystem::path> downloads;
    std::string fallback_origin; // used when a request has no usable Host
    int max_waiting_jobs { 64 };
    int http_threads { 48 };
};

// A server with every route; the context must outlive it.
std::unique_ptr<httplib::Server> make_server(ServiceContext&);

}
