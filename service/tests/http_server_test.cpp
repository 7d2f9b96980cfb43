// The routes in process, over a real store: every refusal and its status, the cross-origin
// rules, and what /media/ gives out.

#include "http/requests.h"
#include "http/server.h"
#include "http/views.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <opencv2/imgcodecs.hpp>
#include <thread>
#include <unistd.h>

using namespace zub;

namespace {

class ServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_folder = std::filesystem::temp_directory_path() / ("zub-http-" + std::to_string(::getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_folder);
        m_store = std::move(*store::open_sqlite_store((std::filesystem::create_directories(m_folder), m_folder / "db.sqlite3")));
        m_media = std::make_unique<store::MediaFolder>(m_folder / "media");
        ASSERT_TRUE(m_media->prepare());
        std::vector<unsigned char> png;
        cv::imencode(".png", cv::Mat(16, 16, CV_8UC4, cv::Scalar(0, 200, 255, 255)), png);
        m_picture = *m_media->put(png, "png");
        store::CandidateRecord const candidate { m_picture, m_picture, "sticker", "Sticker", "web-1", 1 };
        ASSERT_TRUE(m_store->add_candidates(std::span(&candidate, 1)));

        m_context = std::make_unique<http::ServiceContext>(http::ServiceContext {
            .store = *m_store,
            .media = *m_media,
            .job_queued = [] { },
            .pages = embedded_page_table(),
            .downloads = {},
            .fallback_origin = "http://fallback",
            .max_waiting_jobs = 1,
            .http_threads = 4,
        });
        m_server = http::make_server(*m_context);
        m_port = m_server->bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server->listen_after_bind(); });
        m_client = std::make_unique<httplib::Client>("127.0.0.1", m_port);
    }
    void TearDown() override
    {
        m_server->stop();
        m_thread.join();
        m_store.reset();
        std::filesystem::remove_all(m_folder);
    }

    httplib::Result post(std::string const& path, std::string const& body) { return m_client->Post(path, body, "application/json"); }

    std::string pack_body(std::string const& image_url)
    {
        return R"({"image_url":")" + image_url + R"(","pet_id":"web-pet-1","run_id":"web-pet-1","user_id":"web-demo-user","package_key":"basic"})";
    }

    std::filesystem::path m_folder;
    std::unique_ptr<store::Store> m_store;
    std::unique_ptr<store::MediaFolder> m_media;
    std::string m_picture;
    std::unique_ptr<http::ServiceContext> m_context;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port { 0 };
    std::unique_ptr<httplib::Client> m_client;
};

}

TEST_F(ServerTest, EveryRefusalIsJsonWithItsStatus)
{
    auto const own_picture = "http://anyhost:1/media/" + m_picture;
    auto const other_picture = "http://127.0.0.1/media/" + std::string(64, 'f') + ".png";
    // The first submit fills the one waiting place; the queue refuses the next.
    auto first = post("/api/pet-video/action-pack", pack_body(own_picture));
    ASSERT_TRUE(first) << httplib::to_string(first.error());
    ASSERT_EQ(first->status, 200) << first->body;
    EXPECT_EQ(nlohmann::json::parse(first->body)["status"], "queued");

    struct Row {
        char const* name;
        char const* method;
        std::string path;
        std::string body;
        int status;
    };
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
        { "writing media", "POST", "/media/" + m_picture, "{}", 405 },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        auto res = std::string_view(row.method) == "POST" ? post(row.path, row.body) : m_client->Get(row.path);
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, row.status) << res->body;
        auto const body = nlohmann::json::parse(res->body, nullptr, false);
        ASSERT_TRUE(body.is_object()) << res->body;
        EXPECT_EQ(body["ok"], false);
        EXPECT_FALSE(body["error"]["message"].get<std::string>().empty());
    }
    auto full = post("/api/pet-video/action-pack", pack_body(own_picture));
    EXPECT_EQ(full->get_header_value("Retry-After"), "30");
}

TEST_F(ServerTest, AnOversizedBodyIsRefusedWith413)
{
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
        httplib::Headers const headers { { "Origin", "zubpet://app" } };
        auto res = std::string_view(row.method) == "GET" ? m_client->Get(row.path, headers)
            : std::string_view(row.method) == "POST"     ? m_client->Post(row.path, headers, "{}", "application/json")
                                                         : m_client->Options(row.path, headers);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), row.open ? "*" : "");
        if (std::string_view(row.method) == "OPTIONS") {
            EXPECT_EQ(res->status, 405);
        }
    }
    auto profile = m_client->Get("/api/user/profile?user_id=web-demo-user");
    EXPECT_TRUE(nlohmann::json::parse(profile->body)["user"]["current_pet_id"].is_null());
}

TEST_F(ServerTest, MediaIsServedWithItsTypeRangesAndLongCaching)
{
    auto const path = "/media/" + m_picture;
    auto whole = m_client->Get(path);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->get_header_value("Content-Type"), "image/png");
    EXPECT_EQ(whole->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
    EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");
    auto const size = whole->body.size();

    auto part = m_client->Get(path, { { "Range", "bytes=4-11" } });
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, whole->body.substr(4, 8));
    EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 4-11/" + std::to_string(size));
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
    EXPECT_EQ(script->get_header_value("Content-Type").rfind("text/javascript", 0), 0u) << script->get_header_value("Content-Type");
}

TEST_F(ServerTest, AddressesFollowTheHostTheRequestCameIn)
{
    auto const image_url = "http://127.0.0.1:1/media/" + m_picture;
    auto res = m_client->Post("/api/pet-video/action-pack", { { "Host", "pets.example:8443" }, { "X-Forwarded-Proto", "https" } },
        pack_body(image_url), "application/json");
    ASSERT_EQ(res->status, 200) << res->body;
    store::ActionOutcome const done { true, std::string(64, 'e') + ".webm", m_picture, 2000, "" };
    auto const job_id = nlohmann::json::parse(res->body)["job_id"].get<std::string>();
    for (int i = 0; i < 6; ++i) {
        auto claimed = **m_store->claim_action(1, 2);
        ASSERT_TRUE(m_store->finish_action(claimed.job_id, claimed.key, done, 3));
    }
    auto manifest = m_client->Get("/api/pets/web-pet-1/action-manifest?t=5", { { "Host", "pets.example:8443" }, { "X-Forwarded-Proto", "https" } });
    ASSERT_EQ(manifest->status, 200) << manifest->body;
    auto const body = nlohmann::json::parse(manifest->body);
    EXPECT_EQ(body["manifest"]["actions"]["idle"]["src"], "https://pets.example:8443/media/" + std::string(64, 'e') + ".webm");
    EXPECT_EQ(body["manifest"]["fallback"]["src"], "https://pets.example:8443/media/" + m_picture);
    EXPECT_EQ(body["manifest"]["pet_name"], "宠物"); // the service's name for a pet sent without one
    auto bad_host = m_client->Get("/api/pets/web-pet-1/action-manifest", { { "Host", "evil\"host" } });
    EXPECT_EQ(nlohmann::json::parse(bad_host->body)["manifest"]["fallback"]["src"], "http://fallback/media/" + m_picture);
    auto profile = m_client->Get("/api/user/profile?user_id=web-demo-user");
    EXPECT_EQ(nlohmann::json::parse(profile->body)["user"]["current_pet_id"], "web-pet-1");
}
