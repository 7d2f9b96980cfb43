// The routes in process, over a real store: every refusal and its status, the cross-origin
// rules, and what /media/ gives out.

#include "http/requests.h"
#include "http/server.h"
#include "http/views.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <opencv2/imgcodecs.hpp>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace zub;

namespace {

// Each test gets its own folder, SQLite store, media folder and server, and talks to that server
// over a real loopback socket through m_client. No job runner is attached: job_queued does
// nothing, so a submitted job stays waiting until a test claims its actions from m_store itself.
// The server's handlers and the test body therefore share one store while the server thread runs.
class ServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name keep parallel runs apart; the removal below clears what
        // an earlier run with the same id may have left.
        m_folder = std::filesystem::temp_directory_path() / ("zub-http-" + std::to_string(::getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_folder);
        // The comma expression creates the folder first and then yields the database path, so the
        // directory exists by the time SQLite opens the file in it.
        m_store = std::move(*store::open_sqlite_store((std::filesystem::create_directories(m_folder), m_folder / "db.sqlite3")));
        m_media = std::make_unique<store::MediaFolder>(m_folder / "media");
        ASSERT_TRUE(m_media->prepare());
        std::vector<unsigned char> png;
        cv::imencode(".png", cv::Mat(16, 16, CV_8UC4, cv::Scalar(0, 200, 255, 255)), png);
        // put() returns the name the picture is stored under. The tests append it to "/media/",
        // both to fetch the picture and to name it in a pack request.
        m_picture = *m_media->put(png, "png");
        // Registering the picture as a candidate lets a pack request for it be accepted; a name
        // that was never registered gets 422, as the row "unknown candidate" shows.
        store::CandidateRecord const candidate { m_picture, m_picture, "sticker", "Sticker", "web-1", 1 };
        ASSERT_TRUE(m_store->add_candidates(std::span(&candidate, 1)));

        // Several tests lean on these values: one waiting job makes a second submit answer 503,
        // the empty downloads setting gives 404, pets.example is accepted as a Host, and
        // friend.example is the one foreign origin granted a preflight.
        m_context = std::make_unique<http::ServiceContext>(http::ServiceContext {
            .store = *m_store,
            .media = *m_media,
            .job_queued = [] { },
            .pages = embedded_page_table(),
            .downloads = {},
            .fallback_origin = "http://fallback",
            .max_waiting_jobs = 1,
            .http_threads = 4,
            .rules = { .listen_host = "127.0.0.1", .public_hosts = { "pets.example" }, .allowed_origins = { "https://friend.example" } },
            .cutout_model = {},
        });
        m_server = http::make_server(*m_context);
        // Binding happens here and not on the thread, so the port the system picked is known
        // before the client is built with it.
        m_port = m_server->bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server->listen_after_bind(); });
        m_client = std::make_unique<httplib::Client>("127.0.0.1", m_port);
    }
    void TearDown() override
    {
        // The order matters: stop() ends listen_after_bind(), join() waits until the server thread
        // has left it, and only then is the store closed and its folder deleted.
        m_server->stop();
        m_thread.join();
        m_store.reset();
        std::filesystem::remove_all(m_folder);
    }

    // The JSON content type is needed because the server answers 415 to a pack sent as text/plain.
    // The result is empty when the transport fails, so callers test it before reading a status.
    httplib::Result post(std::string const& path, std::string const& body) { return m_client->Post(path, body, "application/json"); }

    // The address is pasted in without escaping, so it must hold no quote or backslash. The ids
    // are fixed: every accepted body belongs to web-pet-1 and web-demo-user, which later checks
    // look up.
    std::string pack_body(std::string const& image_url)
    {
        return R"({"image_url":")" + image_url + R"(","pet_id":"web-pet-1","run_id":"web-pet-1","user_id":"web-demo-user","package_key":"basic"})";
    }

    std::filesystem::path m_folder;
    std::unique_ptr<store::Store> m_store;
    std::unique_ptr<store::MediaFolder> m_media;
    std::string m_picture;
    std::unique_ptr<http::ServiceContext> m_context;
    std::unique_ptr<http::Server> m_server;
    std::thread m_thread;
    int m_port { 0 };
    std::unique_ptr<httplib::Client> m_client;
};

}

TEST_F(ServerTest, EveryRefusalIsJsonWithItsStatus)
{
    // The host in this address is not the server's, yet the submit below must succeed: the picture
    // is found by its name after /media/.
    auto const own_picture = "http://anyhost:1/media/" + m_picture;
    // Shaped like a media name, but nothing was ever stored under it.
    auto const other_picture = "http://127.0.0.1/media/" + std::string(64, 'f') + ".png";
    // The first submit fills the one waiting place; the queue refuses the next.
    auto first = post("/api/pet-video/action-pack", pack_body(own_picture));
    ASSERT_TRUE(first) << httplib::to_string(first.error());
    // This has to be an ASSERT: without a stored job the queue would be empty and the "full queue"
    // row below would mean nothing.
    ASSERT_EQ(first->status, 200) << first->body;
    EXPECT_EQ(nlohmann::json::parse(first->body)["status"], "queued");

    struct Row {
        char const* name;
        char const* method;
        std::string path;
        std::string body;
        int status;
    };
    // These rows run with the queue already full, so a foreign or unknown picture answering 422
    // instead of 503 shows that the picture is judged before the queue. A body that cannot be
    // understood gives 400, while a well-formed one with unusable content gives 422.
    Row const rows[] {
        { "malformed JSON", "POST", "/api/pet-cutout/candidates", "{", 400 },
        { "missing members", "POST", "/api/pet-cutout/candidates", R"({"pet_id":"web-1"})", 400 },
        { "not a picture", "POST", "/api/pet-cutout/candidates", R"({"pet_id":"web-1","image_base64":"data:image/png;base64,aGVsbG8="})", 422 },
        { "foreign image_url", "POST", "/api/pet-video/action-pack", pack_body("http://169.254.169.254/latest"), 422 },
        { "unknown candidate", "POST", "/api/pet-video/action-pack", pack_body(other_picture), 422 },
        { "full queue", "POST", "/api/pet-video/action-pack", pack_body(own_picture), 503 },
        { "unknown job", "GET", "/api/pet-video/action-pack/job-0000", "", 404 },
        { "job id with a slash", "GET", "/api/pet-video/action-pack/a%2Fb", "", 404 },
        { "unknown pet", "GET", "/api/pets/nobody/action-manifest", "", 404 },
        { "pet without a pack", "GET", "/api/pets/web-pet-1/action-manifest", "", 404 },
        { "profile without user", "GET", "/api/user/profile", "", 400 },
        { "pets of a bad user id", "GET", "/api/pets?user_id=../x", "", 400 },
        { "unknown endpoint", "GET", "/api/nothing", "", 404 },
        { "unknown media", "GET", "/media/" + std::string(64, 'f') + ".png", "", 404 },
        { "media outside its folder", "GET", "/media/../db.sqlite3", "", 404 },
        { "escaped way out", "GET", "/media/%2e%2e%2fdb.sqlite3", "", 404 },
        { "downloads not configured", "GET", "/downloads/linux/x.deb", "", 404 },
        { "writing media", "POST", "/media/" + m_picture, "", 405 },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        auto res = std::string_view(row.method) == "POST" ? post(row.path, row.body) : m_client->Get(row.path);
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, row.status) << res->body;
        // With exceptions turned off, a body that is not JSON parses to a discarded value;
        // is_object() is then false and the test fails showing the body, instead of throwing.
        auto const body = nlohmann::json::parse(res->body, nullptr, false);
        ASSERT_TRUE(body.is_object()) << res->body;
        EXPECT_EQ(body["ok"], false);
        EXPECT_FALSE(body["error"]["message"].get<std::string>().empty());
    }
    // The loop keeps no responses, so the refused submit is sent once more to read its header. The
    // queue is still full, since nothing takes jobs from it.
    auto full = post("/api/pet-video/action-pack", pack_body(own_picture));
    EXPECT_EQ(full->get_header_value("Retry-After"), "30");
}

TEST_F(ServerTest, AnOversizedBodyIsRefusedWith413)
{
    // One byte over the limit. The body is all spaces and would not parse either, so 413 instead
    // of 400 shows that the size is checked first.
    std::string const body(http::max_body_bytes + 1, ' ');
    auto res = post("/api/pet-cutout/candidates", body);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 413);
    EXPECT_EQ(nlohmann::json::parse(res->body)["ok"], false);
}

TEST_F(ServerTest, OnlyTheReadsAreOpenToOtherOrigins)
{
    struct Row {
        char const* method;
        std::string path;
        bool open;
    };
    // The unknown pet and the unknown job are here on purpose: a page from another origin must be
    // able to read a 404 as well, so the header is expected on errors too.
    Row const rows[] {
        { "GET", "/api/user/profile?user_id=web-demo-user", true },
        { "GET", "/api/pets?user_id=web-demo-user&t=1", true },
        { "GET", "/api/pets/nobody/action-manifest?t=1", true },
        { "GET", "/api/pet-video/action-pack/job-x", true },
        { "GET", "/media/" + m_picture, true },
        { "POST", "/api/pet-cutout/candidates", false },
        { "POST", "/api/pet-video/action-pack", false },
        { "OPTIONS", "/api/pet-video/action-pack", false },
        { "OPTIONS", "/api/pet-cutout/candidates", false },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(std::string(row.method) + " " + row.path);
        // This origin is not in allowed_origins. Its pack submits are accepted elsewhere in these
        // tests, so a missing header on a POST means that the page cannot read the answer, not
        // that the write was refused.
        httplib::Headers const headers { { "Origin", "zubpet://app" } };
        auto res = std::string_view(row.method) == "GET" ? m_client->Get(row.path, headers)
            : std::string_view(row.method) == "POST"     ? m_client->Post(row.path, headers, "{}", "application/json")
                                                         : m_client->Options(row.path, headers);
        ASSERT_TRUE(res);
        // get_header_value() gives an empty string for an absent header, so comparing with ""
        // checks that none was sent.
        EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), row.open ? "*" : "");
        if (std::string_view(row.method) == "OPTIONS") {
            EXPECT_EQ(res->status, 405);
        }
    }
    // None of the posts above carried a usable body, so no pet was made and the profile must still
    // answer, with a null current pet.
    auto profile = m_client->Get("/api/user/profile?user_id=web-demo-user");
    EXPECT_TRUE(nlohmann::json::parse(profile->body)["user"]["current_pet_id"].is_null());

    // A configured origin may write, and its pages read what they wrote.
    httplib::Headers const friendly { { "Origin", "https://friend.example" } };
    // A browser sends this preflight before a cross-origin JSON post, because application/json is
    // not among the types it may send unasked. The reply has to name Content-Type or the browser
    // drops the post.
    auto preflight = m_client->Options("/api/pet-video/action-pack", friendly);
    EXPECT_EQ(preflight->status, 204);
    EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), "https://friend.example");
    EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Headers"), "Content-Type");
    // The status is left unchecked, as the body is only "{}"; what counts is that the origin is
    // echoed on the answer to the write itself and not just on the preflight.
    auto written = m_client->Post("/api/pet-video/action-pack", friendly, "{}", "application/json");
    EXPECT_EQ(written->get_header_value("Access-Control-Allow-Origin"), "https://friend.example");
}

TEST_F(ServerTest, MediaIsServedWithItsTypeRangesAndLongCaching)
{
    auto const path = "/media/" + m_picture;
    auto whole = m_client->Get(path);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->get_header_value("Content-Type"), "image/png");
    // 31536000 seconds is 365 days. Clients will not ask again within that time, so a media name
    // must never be given new content.
    EXPECT_EQ(whole->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
    EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");
    auto const size = whole->body.size();

    // Both ends of a byte range are included, so 4-11 is 11 - 4 + 1 = 8 bytes, the same as
    // substr(4, 8).
    auto part = m_client->Get(path, { { "Range", "bytes=4-11" } });
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, whole->body.substr(4, 8));
    EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 4-11/" + std::to_string(size));
    // A range without a start counts from the end: the last 5 bytes, starting at size - 5.
    auto tail = m_client->Get(path, { { "Range", "bytes=-5" } });
    EXPECT_EQ(tail->body, whole->body.substr(size - 5));
    auto beyond = m_client->Get(path, { { "Range", "bytes=" + std::to_string(size) + "-" } });
    EXPECT_EQ(beyond->status, 416);
    EXPECT_EQ(beyond->get_header_value("Content-Range"), "bytes */" + std::to_string(size));

    // The page itself, with the shell's content types.
    auto page = m_client->Get("/");
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html");
    auto script = m_client->Get("/pet.js");
    // rfind() with position 0 tests for a prefix, so a charset parameter after the type is
    // allowed.
    EXPECT_EQ(script->get_header_value("Content-Type").rfind("text/javascript", 0), 0u) << script->get_header_value("Content-Type");
}

TEST_F(ServerTest, AddressesFollowTheHostTheRequestCameIn)
{
    // The submitted address has another host, port and scheme than the manifest is expected to
    // give back, so an address stored as it was sent would fail the checks below.
    auto const image_url = "http://127.0.0.1:1/media/" + m_picture;
    auto res = m_client->Post("/api/pet-video/action-pack", { { "Host", "pets.example:8443" }, { "X-Forwarded-Proto", "https" } },
        pack_body(image_url), "application/json");
    ASSERT_EQ(res->status, 200) << res->body;
    store::ActionOutcome const done { true, std::string(64, 'e') + ".webm", m_picture, 2000, "" };
    auto const job_id = nlohmann::json::parse(res->body)["job_id"].get<std::string>();
    // The test plays the worker here. The "basic" package has six actions, so six claims finish
    // the job; the double dereference relies on each claim finding an action. Before a pack exists
    // the manifest route answers 404.
    for (int i = 0; i < 6; ++i) {
        auto claimed = **m_store->claim_action(1, 2);
        ASSERT_TRUE(m_store->finish_action(claimed.job_id, claimed.key, done, 3));
    }
    auto manifest = m_client->Get("/api/pets/web-pet-1/action-manifest?t=5", { { "Host", "pets.example:8443" }, { "X-Forwarded-Proto", "https" } });
    ASSERT_EQ(manifest->status, 200) << manifest->body;
    auto const body = nlohmann::json::parse(manifest->body);
    // The scheme comes from X-Forwarded-Proto, and the host with its port from Host. No file with
    // this name exists: the manifest gives addresses without the video being fetched here.
    EXPECT_EQ(body["manifest"]["actions"]["idle"]["src"], "https://pets.example:8443/media/" + std::string(64, 'e') + ".webm");
    EXPECT_EQ(body["manifest"]["fallback"]["src"], "https://pets.example:8443/media/" + m_picture);
    EXPECT_EQ(body["manifest"]["pet_name"], "宠物"); // the service's name for a pet sent without one
    // A Host ends up inside the addresses the service hands out, so one with a quote in it is
    // turned away with 421 instead of being written into them.
    auto bad_host = m_client->Get("/api/pets/web-pet-1/action-manifest", { { "Host", "evil\"host" } });
    EXPECT_EQ(bad_host->status, 421);
    auto profile = m_client->Get("/api/user/profile?user_id=web-demo-user");
    EXPECT_EQ(nlohmann::json::parse(profile->body)["user"]["current_pet_id"], "web-pet-1");
}

namespace {

// Sends raw bytes and reads the answer until the server closes.
std::string exchange(int port, std::string const& request)
{
    // A raw socket sends exactly the bytes given, including requests that a proper client would
    // not build. The loop below ends when the server closes, so a request needs "Connection:
    // close" or a refusal that closes the connection.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        // An empty answer becomes status 0 in status_of(), which matches no row, so a failed
        // connection shows up as a failed expectation.
        return {};
    }
    // The server may refuse and close before everything is sent, so the result is ignored, and
    // MSG_NOSIGNAL keeps a closed connection from killing the test process with SIGPIPE.
    static_cast<void>(::send(fd, request.data(), request.size(), MSG_NOSIGNAL));
    std::string answer;
    char buffer[4096];
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    return answer;
}

// "HTTP/1.1 " is 9 characters long, so in "HTTP/1.1 413 ..." the number starts at index 9 and atoi
// stops at the space after it. Shorter answers give 0.
int status_of(std::string const& answer) { return answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0; }

}

// Everything a web page or a client can send that must be refused before its body is read,
// and what stays allowed.
TEST_F(ServerTest, RequestsAreCheckedBeforeTheirBodiesAreRead)
{
    auto const own = "127.0.0.1:" + std::to_string(m_port);
    auto const pack = pack_body("http://" + own + "/media/" + m_picture);
    // Extra header lines must each end in \r\n, as they are pasted in before Content-Length. That
    // length is always added, so a row that passes Transfer-Encoding sends both.
    auto post_with = [&](std::string const& path, std::string const& headers, std::string const& body) {
        return "POST " + path + " HTTP/1.1\r\nHost: " + own + "\r\nConnection: close\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    std::string const json = "Content-Type: application/json\r\n";
    std::string many_headers;
    // These 101 headers come to only about 1.6 KB, so the 431 expected for them must come from
    // their number; the row with the 17 KB header tests size.
    for (int i = 0; i < 101; ++i)
        many_headers += "X-Filler-" + std::to_string(i) + ": 1\r\n";
    std::string chunked = "POST /api/pet-video/action-pack HTTP/1.1\r\nHost: " + own + "\r\n" + json + "Transfer-Encoding: chunked\r\n\r\n";
    // Hex 400 is 1024, so 80 chunks carry 81920 bytes, more than the 65537 already refused when
    // declared. No total is announced here, so the server has to count while it reads.
    for (int i = 0; i < 80; ++i)
        chunked += "400\r\n" + std::string(1024, ' ') + "\r\n";
    chunked += "0\r\n\r\n";

    struct Row {
        char const* name;
        std::string request;
        int status;
    };
    // The order of the rows matters. "The desktop pet's page" is the first acceptable submit and
    // takes the only waiting place, so it gets 200 only if no row before it stored a job. The two
    // origins after it expect 503, which shows that they passed every check and were stopped by
    // the full queue alone.
    Row const rows[] {
        { "compressed body", post_with("/api/pet-video/action-pack", json + "Content-Encoding: gzip\r\n", "x"), 415 },
        { "text/plain from a page", post_with("/api/pet-video/action-pack", "Content-Type: text/plain\r\n", pack), 415 },
        { "another site", post_with("/api/pet-video/action-pack", json + "Origin: https://evil.example\r\n", pack), 403 },
        { "another port of this host", post_with("/api/pet-video/action-pack", json + "Origin: http://127.0.0.1:1\r\n", pack), 403 },
        { "a rebinding name", "GET /api/health HTTP/1.1\r\nHost: evil.example:" + std::to_string(m_port) + "\r\nConnection: close\r\n\r\n", 421 },
        { "a body past the route's limit", post_with("/api/pet-video/action-pack", json, std::string(64 * 1024 + 1, ' ')), 413 },
        { "chunks past the route's limit", chunked, 413 },
        { "a body on a read", "GET /api/health HTTP/1.1\r\nHost: " + own + "\r\nContent-Length: 5\r\n\r\nhello", 413 },
        { "deep JSON", post_with("/api/pet-video/action-pack", json, std::string(65, '[') + std::string(65, ']')), 400 },
        { "too many headers", "GET /api/health HTTP/1.1\r\nHost: " + own + "\r\n" + many_headers + "\r\n", 431 },
        { "a huge header", "GET /api/health HTTP/1.1\r\nHost: " + own + "\r\nX-Big: " + std::string(17 * 1024, 'a') + "\r\n\r\n", 431 },
        { "both length and chunks", post_with("/api/pet-video/action-pack", json + "Transfer-Encoding: chunked\r\n", "0\r\n\r\n"), 400 },
        { "the desktop pet's page", post_with("/api/pet-video/action-pack", json + "Origin: zubpet://app\r\n", pack), 200 },
        { "a configured origin", post_with("/api/pet-video/action-pack", "Content-Type: application/json; charset=utf-8\r\nOrigin: https://friend.example\r\n", pack), 503 },
        { "the page's own origin", post_with("/api/pet-video/action-pack", json + "Origin: http://" + own + "\r\n", pack), 503 },
        { "localhost", "GET /api/health HTTP/1.1\r\nHost: localhost:" + std::to_string(m_port) + "\r\nConnection: close\r\n\r\n", 200 },
        { "a public name", "GET /api/health HTTP/1.1\r\nHost: pets.example\r\nConnection: close\r\n\r\n", 200 },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        auto const answer = exchange(m_port, row.request);
        EXPECT_EQ(status_of(answer), row.status) << answer.substr(0, 400);
    }
    // Only the allowed writes were stored (the queue holds one job).
    auto depth = m_store->queue_depth();
    ASSERT_TRUE(depth);
    EXPECT_EQ(depth->waiting_jobs, 1);
}

TEST_F(ServerTest, SeveralRangesGetTheWholeFile)
{
    auto const page = m_client->Get("/");
    // The page comes from the embedded table and the picture from the media folder, so both
    // sources are held to the same range rules.
    for (auto const& path : { std::string("/"), "/media/" + m_picture }) {
        SCOPED_TRACE(path);
        auto const whole = m_client->Get(path);
        std::string ranges = "bytes=0-";
        // This makes 51 ranges, each covering the whole content. Answering them literally would
        // send it 51 times over, so the header is to be ignored and the content sent once with
        // 200.
        for (int i = 0; i < 50; ++i)
            ranges += ",0-";
        auto const several = m_client->Get(path, { { "Range", ranges } });
        ASSERT_TRUE(several);
        EXPECT_EQ(several->status, 200);
        EXPECT_EQ(several->body, whole->body);
        auto const one = m_client->Get(path, { { "Range", "bytes=1-3" } });
        EXPECT_EQ(one->status, 206);
        EXPECT_EQ(one->body, whole->body.substr(1, 3));
    }
}

TEST_F(ServerTest, AClientThatStallsIsDroppedAndOthersAreAnswered)
{
    // Many connections that never finish their heads hold no thread.
    std::vector<int> stalled;
    // The server has 4 HTTP threads, so if an unfinished head held one, a few of these 100
    // connections would already block the health request below.
    for (int i = 0; i < 100; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(m_port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // The 33 bytes are the request line (16) and the Host line (17), each with its \r\n. The
        // empty line that ends a head is left out, so the server keeps waiting for more.
        static_cast<void>(::send(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n", 33, MSG_NOSIGNAL));
        stalled.push_back(fd);
    }
    auto health = m_client->Get("/api/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    // The head timeout closes them with 408.
    char buffer[512];
    // This blocks until the server gives up on the head, so the test lasts as long as that
    // timeout. More than 12 bytes are needed for the status at index 9 to be there.
    auto const got = ::recv(stalled.front(), buffer, sizeof buffer, 0);
    ASSERT_GT(got, 12);
    EXPECT_EQ(std::atoi(buffer + 9), 408);
    for (int fd : stalled)
        ::close(fd);
}
