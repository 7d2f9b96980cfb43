// Reading request bodies, the id and address rules, byte ranges, and the manifest's shape
// as the pet page reads it.

#include "http/media.h"
#include "http/requests.h"
#include "http/views.h"
#include "jobs/packages.h"

#include <gtest/gtest.h>

using namespace zub;
using namespace zub::http;

namespace {

std::string const hash(64, 'a');
// Built from hash, so it must stay below it: globals in one file are initialized in order of
// declaration.
std::string const picture = hash + ".png";

// Takes any variant with Refusal as one of its alternatives, so both request readers can share it.
// Whatever isn't a refusal counts as 200.
int status_of(auto const& checked)
{
    if (auto const* refusal = std::get_if<Refusal>(&checked))
        return refusal->status;
    return 200;
}

}

TEST(Requests, IdRules)
{
    // The last id is 1 + 63 = 64 characters, the longest accepted; the list below has one of 65.
    // Dots are fine inside an id but not at its start.
    for (std::string const& id : std::vector<std::string> { "web-demo-user", "web-pet-1718000000000", "a", "A_b.c-9", "x" + std::string(63, 'y') })
        EXPECT_TRUE(is_valid_id(id)) << id;
    for (std::string const& id : std::vector<std::string> { "", ".hidden", "../etc", "a/b", "a b", "宠物", "a%2f", std::string(65, 'x') })
        EXPECT_FALSE(is_valid_id(id)) << id;
}

TEST(Requests, OnlyAddressesOfStoredCandidatePicturesAreTaken)
{
    struct Row {
        std::string address;
        std::optional<std::string> name;
    };
    Row const rows[] {
        { "http://127.0.0.1:8787/media/" + picture, picture },
        { "https://pets.example/media/" + picture + "?v=1", picture },
        { "HTTP://proxy:80/media/" + picture + "#x", picture },
        { "/media/" + picture, picture },
        { "http://127.0.0.1:8787/media/" + hash + ".webm", std::nullopt },
        { "http://127.0.0.1:8787/media/../service.sqlite3", std::nullopt },
        { "http://127.0.0.1:8787/media/%2e%2e/" + picture, std::nullopt },
        { "http://127.0.0.1:8787/other/" + picture, std::nullopt },
        { "http://127.0.0.1:8787/media/" + picture + "/x", std::nullopt },
        { "file:///media/" + picture, std::nullopt },
        { "data:image/png;base64,AAAA", std::nullopt },
        { "//evil.example/media/" + picture, std::nullopt },
        { "ftp://host/media/" + picture, std::nullopt },
        { "media/" + picture, std::nullopt },
        { "http:///media/" + picture, std::nullopt },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.address);
        EXPECT_EQ(media_name_of_address(row.address), row.name);
    }
}

TEST(Requests, Base64DataUrls)
{
    struct Row {
        std::string_view text;
        std::optional<std::string> bytes;
    };
    // The data: prefix may be left out, but when present it must say base64. Padding is required:
    // "aGVsbG8" has 7 characters, not a multiple of 4, and is refused although its letters are
    // valid. Padding in the middle is refused too.
    Row const rows[] {
        { "data:image/png;base64,aGVsbG8=", "hello" },
        { "data:image/jpeg;base64,aGk=", "hi" },
        { "aGVsbG8h", "hello!" },
        { "data:image/png,hello", std::nullopt },
        { "data:image/png;base64,aGVsbG8", std::nullopt },
        { "data:image/png;base64,aGV*bG8=", std::nullopt },
        { "data:image/png;base64,a=Vs", std::nullopt },
        { "", std::nullopt },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.text);
        auto decoded = decode_base64_data(row.text);
        // Stops here on a mismatch, because the comparison below reads row.bytes, which is only
        // set when both sides have a value.
        ASSERT_EQ(decoded.has_value(), row.bytes.has_value());
        if (decoded) {
            EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *row.bytes);
        }
    }
}

TEST(Requests, CandidatesBodies)
{
    struct Row {
        std::string_view name;
        std::string body;
        int status;
    };
    // A body of the wrong shape, with a missing field or a field of the wrong type, gives 400. One
    // that is well formed but whose image can't be decoded gives 422. A missing pet_name is
    // allowed, one that is not text isn't.
    Row const rows[] {
        { "complete", R"({"pet_id":"web-1","pet_name":"Mochi","image_base64":"data:image/png;base64,aGk="})", 200 },
        { "no name", R"({"pet_id":"web-1","image_base64":"data:image/png;base64,aGk="})", 200 },
        { "not JSON", "{pet_id:", 400 },
        { "not an object", R"(["web-1"])", 400 },
        { "no pet_id", R"({"image_base64":"data:image/png;base64,aGk="})", 400 },
        { "bad pet_id", R"({"pet_id":"../x","image_base64":"data:image/png;base64,aGk="})", 400 },
        { "number pet_id", R"({"pet_id":5,"image_base64":"data:image/png;base64,aGk="})", 400 },
        { "no image", R"({"pet_id":"web-1"})", 400 },
        { "image not text", R"({"pet_id":"web-1","image_base64":{}})", 400 },
        { "name not text", R"({"pet_id":"web-1","pet_name":7,"image_base64":"aGk="})", 400 },
        { "image not base64", R"({"pet_id":"web-1","image_base64":"data:image/png;base64,@@@@"})", 422 },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(status_of(read_candidates_request(row.body)), row.status);
    }
    // Row 1 is the one without a name, so this shows the default name. Keep it at that index when
    // adding rows: std::get throws if the row read here was refused.
    auto const request = std::get<CandidatesRequest>(read_candidates_request(rows[1].body));
    EXPECT_EQ(request.pet_name, "宠物");
    EXPECT_EQ(std::string(request.image.begin(), request.image.end()), "hi");
}

TEST(Requests, ActionPackBodies)
{
    auto const url = "http://127.0.0.1:8787/media/" + picture;
    struct Row {
        std::string_view name;
        std::string body;
        int status;
    };
    // The same split as for candidates: 400 for missing or malformed fields, 422 for an address
    // that is text but doesn't lead to a stored picture. The url is spliced between raw strings,
    // whose pieces carry the quotes around it.
    Row const rows[] {
        { "as the studio sends it", R"({"image_url":")" + url + R"(","pet_name":"栗糖窝","run_id":"web-pet-1","pet_id":"web-pet-1","user_id":"web-demo-user","package_key":"basic"})", 200 },
        { "run_id stands in for pet_id", R"({"image_url":")" + url + R"(","run_id":"web-pet-2","user_id":"u"})", 200 },
        { "not JSON", "", 400 },
        { "no image_url", R"({"pet_id":"p","user_id":"u"})", 400 },
        { "no user", R"({"image_url":")" + url + R"(","pet_id":"p"})", 400 },
        { "no pet", R"({"image_url":")" + url + R"(","user_id":"u"})", 400 },
        { "bad pet id", R"({"image_url":")" + url + R"(","pet_id":"a/b","user_id":"u"})", 400 },
        { "package not text", R"({"image_url":")" + url + R"(","pet_id":"p","user_id":"u","package_key":3})", 400 },
        { "foreign address", R"({"image_url":"http://169.254.169.254/latest/meta-data","pet_id":"p","user_id":"u"})", 422 },
        { "file address", R"({"image_url":"file:///etc/passwd","pet_id":"p","user_id":"u"})", 422 },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(status_of(read_action_pack_request(row.body)), row.status);
    }
    auto const studio = std::get<ActionPackRequest>(read_action_pack_request(rows[0].body));
    // The request keeps only the file name from the address, not the address itself.
    EXPECT_EQ(studio.picture, picture);
    EXPECT_EQ(studio.package_key, "basic");
    // With pet_id absent the value of run_id takes its place, and a missing package_key becomes
    // "standard".
    auto const stand_in = std::get<ActionPackRequest>(read_action_pack_request(rows[1].body));
    EXPECT_EQ(stand_in.pet_id, "web-pet-2");
    EXPECT_EQ(stand_in.package_key, "standard");
}

TEST(Media, ByteRanges)
{
    struct Row {
        std::string_view header;
        uint64_t size;
        std::variant<WholeFile, ByteRange, Unsatisfiable> range;
    };
    // Both ends are inclusive, so 100 bytes end at 99. An end past the file is cut back (10-500
    // gives 10 to 99), and a suffix counts from the end: -30 starts at 100 - 30 = 70, while -300
    // gives the whole file as a range. A start at 100 or a suffix of 0 can't be met. Backward,
    // multiple or malformed ranges are ignored and the whole file is served.
    Row const rows[] {
        { "", 100, WholeFile {} },
        { "bytes=0-", 100, ByteRange { 0, 99 } },
        { "bytes=0-1", 100, ByteRange { 0, 1 } },
        { "bytes=10-500", 100, ByteRange { 10, 99 } },
        { "bytes=-30", 100, ByteRange { 70, 99 } },
        { "bytes=-300", 100, ByteRange { 0, 99 } },
        { "bytes=99-99", 100, ByteRange { 99, 99 } },
        { "bytes=100-", 100, Unsatisfiable {} },
        { "bytes=-0", 100, Unsatisfiable {} },
        { "bytes=5-2", 100, WholeFile {} },
        { "bytes=0-1,5-6", 100, WholeFile {} },
        { "items=0-1", 100, WholeFile {} },
        { "bytes=x-1", 100, WholeFile {} },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.header);
        auto const range = pick_range(row.header, row.size);
        // Compares which alternative was chosen, so both variants must list them in the same
        // order. Failing here also keeps the std::get below from throwing on a row without a
        // range.
        ASSERT_EQ(range.index(), row.range.index());
        if (auto const* part = std::get_if<ByteRange>(&range)) {
            EXPECT_EQ(part->first, std::get<ByteRange>(row.range).first);
            EXPECT_EQ(part->last, std::get<ByteRange>(row.range).last);
        }
    }
    // Plain names may hold dots, pluses, dashes and underscores, but may not start with a dot or
    // contain a slash, backslash or space.
    for (std::string_view name : { "zub-desktop-pet_9.9.9_amd64.deb", "linux", "a+b.txt" })
        EXPECT_TRUE(is_plain_name(name)) << name;
    for (std::string_view name : { "", ".", "..", ".hidden", "a/b", "a\\b", "a b" })
        EXPECT_FALSE(is_plain_name(name)) << name;
}

// The rules by which the pet page reads a manifest: an action is shown as a video when its
// type is "video" and it is transparent; it loops unless loop is false; src is used as it
// is when absolute; the fallback's src is the picture.
TEST(Views, ManifestIsWhatThePetReadsAsTransparentLoopingVideos)
{
    store::JobRecord pack;
    pack.pet_id = "web-pet-1";
    pack.picture = picture;
    pack.status = store::JobStatus::Partial;
    pack.updated_at = 1781966118632;
    // Two finished actions around a failed one: the manifest must skip walk, while the job body
    // further down must still list it in second place.
    pack.actions = {
        { "idle", store::ActionStatus::Succeeded, std::string(64, 'b') + ".webm", "p.png", 2000, "" },
        { "walk", store::ActionStatus::Failed, "", "", 0, "broken" },
        { "run", store::ActionStatus::Succeeded, std::string(64, 'c') + ".webm", "p.png", 1000, "" },
    };
    auto const manifest = action_manifest(pack, "http://127.0.0.1:9999");
    EXPECT_EQ(manifest["pet_id"], "web-pet-1");
    // updated_at is in milliseconds since 1970, in UTC; the last three digits, 632, become the
    // fraction of the second.
    EXPECT_EQ(manifest["updated_at"], "2026-06-20T14:35:18.632Z");
    EXPECT_EQ(manifest["fallback"]["type"], "image");
    EXPECT_EQ(manifest["fallback"]["src"], "http://127.0.0.1:9999/media/" + picture);
    EXPECT_EQ(manifest["actions"].size(), 2u);
    EXPECT_FALSE(manifest["actions"].contains("walk"));
    for (auto const& [key, asset] : manifest["actions"].items()) {
        SCOPED_TRACE(key);
        EXPECT_EQ(asset["type"], "video");
        EXPECT_EQ(asset["transparent"], true);
        EXPECT_EQ(asset["loop"], true);
        EXPECT_TRUE(asset["src"].get<std::string>().starts_with("http://127.0.0.1:9999/media/"));
        EXPECT_TRUE(asset["src"].get<std::string>().ends_with(".webm"));
        EXPECT_TRUE(asset["duration_ms"].is_number_integer());
        // The expected priority is looked up by key in the jobs' own action table, so changing it
        // there needs no change here.
        EXPECT_EQ(asset["priority"], jobs::find_action(key)->priority);
        EXPECT_EQ(asset["asset_key"], key + "_loop");
    }

    // A partial job already carries a manifest, since some of its actions can be shown.
    auto const job = job_body(pack, "http://h");
    EXPECT_EQ(job["ok"], true);
    EXPECT_EQ(job["status"], "partial");
    EXPECT_TRUE(job.contains("manifest"));
    EXPECT_EQ(job["actions"][0]["label"], "待机");
    EXPECT_TRUE(job["actions"][0].contains("video_url"));
    // Index 1 is walk, which failed and has no file, so it gets no address.
    EXPECT_FALSE(job["actions"][1].contains("video_url"));
    // Only the status changes; the finished actions stay in the record. The manifest must
    // therefore depend on the status and not on whether videos exist.
    pack.status = store::JobStatus::Running;
    EXPECT_FALSE(job_body(pack, "http://h").contains("manifest"));
    pack.status = store::JobStatus::Failed;
    // The record's error text is passed on as the message inside the error object.
    pack.error = "every action failed";
    EXPECT_EQ(job_body(pack, "http://h")["error"]["message"], "every action failed");
}
