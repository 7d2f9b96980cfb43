// zub-pet-service: serves the site, cuts photos into candidates and renders action packs.

#include "config/service_options.h"
#include "cutout/saliency_model.h"
#include "http/server.h"
#include "jobs/job_runner.h"
#include "jobs/media_sweeper.h"
#include "render/render.h"
#include "store/media_folder.h"
#include "store/store.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace {

int fail(std::string const& message, int status = 1)
{
    std::fprintf(stderr, "zub-pet-service: %s\n", message.c_str());
    return status;
}

std::string origin_of(std::string const& host, int port)
{
    bool const ipv6 = host.find(':') != std::string::npos;
    return "http://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Every slow client holds a socket; the default soft limit of 1024 is too few.
void raise_open_file_limit()
{
    rlimit limit {};
    // The soft limit may be raised up to the hard one without privileges. If either call fails,
    // the service goes on with the limit it has.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Adapts the renderer to the runner's function type: passes the three paths on and turns the
// returned sheet layout into JSON, so the jobs code needs no render types.
zub::Expected<zub::jobs::RenderedClip> render_with_clip(cv::Mat const& pet, std::string_view key, zub::jobs::ClipPaths const& paths)
{
    auto clip = zub::render::render_action(pet, key, paths.webm, paths.poster, paths.sheet);
    if (!clip)
        return zub::Error { clip.error() };
    return zub::jobs::RenderedClip { clip->duration_ms, zub::render::frame_sheet_json(clip->sheet, clip->fps, clip->duration_ms) };
}

}

int main(int argc, char** argv)
{
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    auto options = zub::config::parse_options(arguments);
    if (!options) {
        std::fprintf(stderr, "zub-pet-service: %s\n", options.error().c_str());
        // Status 2 marks a bad command line; failures after this point return 1.
        return 2;
    }
    if (options->help) {
        std::fputs(zub::config::usage_text().data(), stdout);
        return 0;
    }

    std::error_code error;
    // A folder that already exists is no error, so restarts pass here.
    std::filesystem::create_directories(options->data, error);
    if (error)
        return fail("cannot create the data folder " + options->data.string() + ": " + error.message());
    // A model that cannot be used stops the start, not the first upload.
    std::shared_ptr<zub::cutout::SaliencyModel const> cutout_model;
    // Without this option the pointer stays null and the service starts with no model.
    if (options->cutout_model) {
        auto model = zub::cutout::SaliencyModel::load(*options->cutout_model);
        if (!model)
            return fail(model.error());
        cutout_model = std::move(*model);
    }
    auto store = zub::store::open_store(options->store, options->data);
    if (!store)
        return fail(store.error());
    zub::store::MediaFolder media(options->data / "media");
    if (auto status = media.prepare(); !status)
        return fail(status.error());

    // Signals are taken by one thread that stops the server; the others never see them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // New threads inherit the signal mask, so this must come before any thread starts. A thread
    // with these signals unblocked could take one and end the process by the default action.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // Writing to a socket the client has closed would otherwise end the process; now the write
    // fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);

    // Declared after the store and the media folder, which it refers to, so it is destroyed before
    // them. Its workers start further down.
    zub::jobs::JobRunner runner(**store, media, render_with_clip, options->workers, options->lease_ms);
    zub::http::ServiceContext context {
        .store = **store,
        .media = media,
        .job_queued = [&runner] { runner.wake(); },
        .pages = zub::embedded_page_table(),
        .downloads = options->downloads,
        .fallback_origin = origin_of(options->host, options->port),
        .rules = { .listen_host = options->host, .public_hosts = options->public_hosts, .allowed_origins = options->allowed_origins },
        .cutout_model = cutout_model,
    };
    raise_open_file_limit();
    auto server = zub::http::make_server(context);
    int port = options->port;
    // Port 0 lets the system choose a free port. Failure on either path leaves a port of 0 or less
    // for the one check below.
    if (port == 0)
        port = server->bind_to_any_port(options->host);
    else if (!server->bind_to_port(options->host, port))
        port = -1;
    if (port <= 0)
        return fail("cannot listen on " + origin_of(options->host, options->port) + " (is another service running there?)");
    // The origin built earlier holds the requested port, which may be 0; the real one is known
    // only after binding.
    context.fallback_origin = origin_of(options->host, port);
    // Started only once the port is bound, so a process that cannot listen leaves before it takes
    // back any action.
    if (auto status = runner.start(); !status)
        return fail(status.error());
    zub::jobs::MediaSweeper sweeper(**store, media, std::chrono::days(options->retain_days));

    // The signals stay blocked and sigwait collects one of them. Stopping the server from this
    // ordinary thread avoids the narrow limits on what a signal handler may call.
    std::thread signal_waiter([&] {
        int signal = 0;
        sigwait(&stop_signals, &signal);
        server->stop();
    });
    std::printf("Site: %s/\n", context.fallback_origin.c_str());
    // Output to a pipe or file is buffered in blocks, so without the flush a parent process would
    // not see the address while the service runs.
    std::fflush(stdout);
    // Blocks the main thread until the server stops; the shutdown below follows.
    bool const listened = server->listen_after_bind();
    runner.stop();
    // Wake the signal thread if the server ended on its own.
    if (!listened)
        pthread_kill(signal_waiter.native_handle(), SIGTERM);
    else
        pthread_kill(signal_waiter.native_handle(), SIGTERM);
    // The thread uses the server and the signal set by reference, and destroying an unjoined
    // thread would terminate the process.
    signal_waiter.join();
    return listened ? 0 : 1;
}
