// Pairing links as the site makes them and as they should never be taken; the kept
// pairing file; a pairing handed to the running pet over its socket.

#include "pairing.h"
#include "single_instance.h"
#include "state_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>
#include <variant>

using namespace zub;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The raw JSON strings further down spell out the same characters by hand, so a new key has to be
// changed there as well.
constexpr std::string_view key = "Zq3_fK9-aB7cD1eF2gH4iJ"; // 22 characters, as the site makes them

// Covers escaped and plain api values, both orders of the two parameters, an upper-case scheme, a
// slash after pair, an unknown parameter and a fragment.
TEST(PairLink, TakesTheSitesLink)
{
    struct Case {
        std::string link;
        PetService expected;
    };
    Case const cases[] {
        { "zubpet://pair?api=http%3A%2F%2F127.0.0.1%3A8801%2Fapi&user=" + std::string(key), { "http://127.0.0.1:8801/api", std::string(key) } },
        { "ZUBPET://pair/?user=" + std::string(key) + "&api=https://pets.example/api", { "https://pets.example/api", std::string(key) } },
        { "zubpet://pair?api=http%3A%2F%2Fh%2Fapi&user=" + std::string(key) + "&other=1#frag", { "http://h/api", std::string(key) } },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.link);
        auto taken = parse_pair_link(row.link);
        ASSERT_TRUE(taken) << taken.error();
        EXPECT_EQ(*taken, row.expected);
    }
}

TEST(PairLink, RefusesWhatIsNotAnHttpServiceOrAVisitorKey)
{
    // A good key for the rows whose fault lies elsewhere, so that the user part cannot be what
    // gets them refused.
    auto const user = "&user=" + std::string(key);
    // Among the api rows, http%3A%2F%2F%2Fapi has no host, %20 and %0A put a space and a newline
    // into the address, and the lone %2 is an escape cut short.
    std::string const refused[] {
        "zubpet://pair?api=file%3A%2F%2F%2Fetc%2Fpasswd" + user,
        "zubpet://pair?api=javascript%3Aalert(1)" + user,
        "zubpet://pair?api=http%3A%2F%2F%2Fapi" + user,
        "zubpet://pair?api=http%3A%2F%2Fa%20b%2Fapi" + user,
        "zubpet://pair?api=http%3A%2F%2Fh%2Fapi%0A" + user,
        "zubpet://pair?api=http%3A%2F%2Fh%2Fapi%2" + user,
        "zubpet://pair?api=http%3A%2F%2Fh%2Fapi",
        "zubpet://pair?api=http%3A%2F%2Fh%2Fapi&user=web-demo-user",
        "zubpet://pair?api=http%3A%2F%2Fh%2Fapi&user=" + std::string(key) + "%2F..",
        "zubpet://pair?api=http%3A%2F%2Fh%2Fapi&user=" + std::string(key) + "&user=" + std::string(key),
        "zubpet://pair?api=http%3A%2F%2Fh%2Fapi&user=" + std::string(65, 'a'),
        "zubpet://other?api=http%3A%2F%2Fh%2Fapi" + user,
        "zubpet://pair",
    };
    for (auto const& link : refused) {
        SCOPED_TRACE(link);
        auto taken = parse_pair_link(link);
        ASSERT_FALSE(taken);
        // Searching backwards from position 0 can only match at the very start, so this checks how
        // the message begins and leaves the rest of it open.
        EXPECT_EQ(taken.error().rfind("the pairing link was refused", 0), 0u) << taken.error();
    }
}

class PairingFolder : public ::testing::Test {
public:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "pairing-test-XXXXXX").string();
        // mkdtemp writes the real name over the six X characters in place, so it needs the
        // string's own buffer, and pattern holds the folder's name afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        ::setenv("APPDATA", m_root.c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("APPDATA");
        // GoogleTest calls TearDown even when SetUp failed; m_root is then still empty and nothing
        // is removed.
        fs::remove_all(m_root);
    }

    fs::path m_root;
};

TEST_F(PairingFolder, KeptBesideTheStateFileUntilUnpaired)
{
    EXPECT_FALSE(load_pairing());
    PetService const service { "http://127.0.0.1:8801/api", std::string(key) };
    ASSERT_TRUE(save_pairing(service));
    EXPECT_EQ(pairing_path().parent_path(), pet_state_path().parent_path());
    EXPECT_EQ(load_pairing(), service);
    ASSERT_TRUE(remove_pairing());
    EXPECT_FALSE(load_pairing());

    // A file someone edited into something unusable is not followed.
    for (std::string_view text : { "not json", R"({"api_base":"ftp://h/api","user_id":"Zq3_fK9-aB7cD1eF2gH4iJ"})", R"({"api_base":"http://h/api","user_id":"x y"})" }) {
        // The stream is a temporary that closes at the end of the statement, so the text is in the
        // file before it is loaded, and opening it anew drops the previous text.
        std::ofstream(pairing_path()) << text;
        EXPECT_FALSE(load_pairing()) << text;
    }
}

// A refused link changes nothing: neither the kept pairing nor what the pet follows.
TEST_F(PairingFolder, TheRunningPetTakesALinkOrRefusesIt)
{
    InstanceFiles const files { m_root / "pet.lock", m_root / "pet.socket" };
    auto claimed = claim_instance(files);
    // Holding the claim makes the test itself the running pet, the side that has to answer the
    // socket.
    ASSERT_TRUE(claimed && std::holds_alternative<PrimaryInstance>(*claimed));
    auto& primary = std::get<PrimaryInstance>(*claimed);
    follow_pet_service(default_pet_service());

    int shown = 0;
    // Plays both sides: the thread sends the link and waits up to 3 seconds for an answer, while
    // this thread polls the socket about every 10 ms, at most 100 times, until the callback has
    // run.
    auto ask = [&](std::string_view link) {
        Status answer = Done {};
        std::thread asker([&] { answer = pair_running_instance(files, link, 3000ms); });
        for (int i = 0; i < 100 && shown == 0; ++i) {
            take_wake_request(primary.wake_socket(), [&] { ++shown; });
            std::this_thread::sleep_for(10ms);
        }
        // The thread writes answer, so it has to be joined before answer is read; shown goes back
        // to 0 because the next call's loop would otherwise not run at all.
        asker.join();
        shown = 0;
        return answer;
    };

    auto const good = "zubpet://pair?api=http%3A%2F%2F127.0.0.1%3A8801%2Fapi&user=" + std::string(key);
    ASSERT_TRUE(ask(good));
    EXPECT_EQ(load_pairing(), (PetService { "http://127.0.0.1:8801/api", std::string(key) }));
    // The serial goes up by one with each request, 1 paired, 2 refused, 3 unpaired, so a refusal
    // is reported as an event although the pairing stays.
    EXPECT_NE(pet_service_answer().find(R"("user_id":"Zq3_fK9-aB7cD1eF2gH4iJ","paired":true,"event":{"serial":1,"outcome":"paired"})"), std::string::npos)
        << pet_service_answer();

    // The key is a good one, so only the ftp scheme is left to refuse.
    auto refused = ask("zubpet://pair?api=ftp%3A%2F%2Fh%2Fapi&user=" + std::string(key));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("http"), std::string::npos) << refused.error();
    EXPECT_EQ(load_pairing(), (PetService { "http://127.0.0.1:8801/api", std::string(key) }));
    EXPECT_NE(pet_service_answer().find(R"("api_base":"http://127.0.0.1:8801/api")"), std::string::npos) << pet_service_answer();
    EXPECT_NE(pet_service_answer().find(R"("event":{"serial":2,"outcome":"refused"})"), std::string::npos) << pet_service_answer();

    ASSERT_TRUE(ask(""));
    EXPECT_FALSE(load_pairing());
    EXPECT_NE(pet_service_answer().find(R"("user_id":"web-demo-user","paired":false,"event":{"serial":3,"outcome":"unpaired"})"), std::string::npos)
        << pet_service_answer();
}

}
