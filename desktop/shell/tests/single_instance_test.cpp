/*
 * Exercises the claim to be the one running pet, the wake-up sent by a second launch and the
 * autostart entry, all on real files in a temporary folder made for each test. The fixture names a
 * lock file and a socket file; claim_instance turns them into a PrimaryInstance, which holds the
 * claim while it lives, or into AnotherPetRuns. wake_running_instance takes the same names, and
 * the holder answers it through take_wake_request.
 */
#include "autostart.h"
#include "single_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <variant>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zub;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class Folder : public ::testing::Test {
public:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and
        // pattern holds the real folder name only after the call.
        std::string pattern = (fs::temp_directory_path() / "instance-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        m_files = { m_root / "pet.lock", m_root / "pet.socket" };
    }
    void TearDown() override { fs::remove_all(m_root); }

    fs::path m_root;
    InstanceFiles m_files;
};

bool is_primary(Expected<std::variant<PrimaryInstance, AnotherPetRuns>> const& claimed)
{
    return claimed && std::holds_alternative<PrimaryInstance>(*claimed);
}

TEST_F(Folder, OnePetAtATimeAndTheLockGoesWithItsHolder)
{
    {
        // Both results live until the inner block closes, so the second claim meets a held lock.
        // The claim after the block can succeed only once destroying first has released it.
        auto first = claim_instance(m_files);
        ASSERT_TRUE(is_primary(first)) << (first ? "another pet runs" : first.error());
        auto second = claim_instance(m_files);
        ASSERT_TRUE(second) << second.error();
        EXPECT_TRUE(std::holds_alternative<AnotherPetRuns>(*second));
    }
    EXPECT_TRUE(is_primary(claim_instance(m_files))) << "the lock outlived its holder";
}

// A pet killed outright leaves its lock file and socket file behind; neither blocks.
TEST_F(Folder, KilledPetLeavesNothingThatBlocks)
{
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    // SIGKILL runs no destructors, so the claim ends without any tidying up. A failed claim exits
    // with 1 instead, which WIFSIGNALED below tells apart from the kill.
    if (child == 0) {
        auto claimed = claim_instance(m_files);
        if (!is_primary(claimed))
            ::_exit(1);
        ::kill(::getpid(), SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child could not claim";
    EXPECT_TRUE(fs::exists(m_files.socket));
    auto claimed = claim_instance(m_files);
    ASSERT_TRUE(is_primary(claimed));
    EXPECT_GE(std::get<PrimaryInstance>(*claimed).wake_socket(), 0);
}

TEST_F(Folder, SecondLaunchWakesTheRunningPet)
{
    auto claimed = claim_instance(m_files);
    ASSERT_TRUE(is_primary(claimed));
    auto const& primary = std::get<PrimaryInstance>(*claimed);
    std::atomic<int> shown = 0;
    // As the pet's event loop does: answer once the socket is readable.
    std::thread pet([&] {
        // The 5000 ms limit outlasts the 2000 ms given to the waking call, and lets join return
        // even if no knock arrives.
        pollfd knock { primary.wake_socket(), POLLIN, 0 };
        if (::poll(&knock, 1, 5000) == 1)
            take_wake_request(primary.wake_socket(), [&] { ++shown; });
    });
    auto const woken = wake_running_instance(m_files, 2000ms);
    pet.join();
    EXPECT_TRUE(woken) << woken.error();
    EXPECT_EQ(shown, 1);
}

TEST_F(Folder, WakingWithoutARunningPetFails)
{
    EXPECT_FALSE(wake_running_instance(m_files, 200ms));
}

TEST_F(Folder, AutostartEntryWrittenAndRemoved)
{
    char const* saved = std::getenv("XDG_CONFIG_HOME");
    // The text is copied because setenv may invalidate the pointer getenv returned; nullopt
    // records that the variable was unset.
    std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
    auto const entry = m_root / "config" / "autostart" / "app.zubpet.desktop.desktop";
    EXPECT_EQ(autostart_entry_path("app.zubpet.desktop"), entry);

    struct Case {
        char const* program;
        char const* exec_line;
    };
    // A percent sign is doubled. A dollar sign or a quote gets two backslashes: quoting adds one
    // and the escaping of desktop entry strings doubles it.
    Case const cases[] = {
        { "/usr/bin/zub-desktop-pet", "Exec=\"/usr/bin/zub-desktop-pet\"\n" },
        { "/opt/my pets/zub", "Exec=\"/opt/my pets/zub\"\n" },
        { "/opt/100%/a$b\"c", "Exec=\"/opt/100%%/a\\\\$b\\\\\"c\"\n" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.program);
        ASSERT_TRUE(set_autostart(true, c.program, "app.zubpet.desktop"));
        std::ifstream in(entry);
        std::string const text { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
        EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n")) << text;
        EXPECT_NE(text.find(c.exec_line), std::string::npos) << text;
    }
    ASSERT_TRUE(set_autostart(false, "/usr/bin/zub-desktop-pet", "app.zubpet.desktop"));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_TRUE(set_autostart(false, "/usr/bin/zub-desktop-pet", "app.zubpet.desktop")) << "removing twice is fine";

    if (before)
        ::setenv("XDG_CONFIG_HOME", before->c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

}
