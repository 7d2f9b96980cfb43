// Saves that cannot complete, saves killed halfway and programs saving side by
// side: the state file is always a whole record, never a part of one.

#include "state_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zub;
namespace fs = std::filesystem;

namespace {

// A fresh APPDATA for every test; the environment is put back afterwards.
class StateStoreFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (char const* value = std::getenv("APPDATA"))
            m_saved_appdata = value;
        std::string pattern = (fs::temp_directory_path() / "state-store-fault-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        m_appdata = m_root / "appdata";
        ::setenv("APPDATA", m_appdata.c_str(), 1);
    }

    void TearDown() override
    {
        ::umount2(m_appdata.c_str(), MNT_DETACH); // the full file system's, if any
        if (m_saved_appdata)
            ::setenv("APPDATA", m_saved_appdata->c_str(), 1);
        else
            ::unsetenv("APPDATA");
        fs::remove_all(m_root);
    }

    fs::path folder() const { return m_appdata / "ZubDesktopPet"; }
    fs::path state_file() const { return folder() / "pet-state.json"; }

    fs::path m_root;
    fs::path m_appdata;

private:
    std::optional<std::string> m_saved_appdata;
};

std::string file_bytes(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// Every entry under a folder with its bytes ("/" for folders): what a failed
// save must leave exactly as it was, stray temporary files included.
std::map<std::string, std::string> snapshot(fs::path const& root)
{
    std::map<std::string, std::string> entries;
    for (auto const& entry : fs::recursive_directory_iterator(root))
        entries[entry.path().string()] = entry.is_directory() ? "/" : file_bytes(entry.path());
    return entries;
}

SavedPetState record_with_picture(char letter, size_t size)
{
    return { "小黄鸭", "idle", 1200, 640, 72, 8, "data:image/png;base64," + std::string(size, letter), 1718000000000 };
}

struct ChildResult {
    int status;
    std::string output;
};

// Runs work in a forked child, so that limits and identities it takes on
// stay there, and returns the text it produced and how it ended.
ChildResult run_in_child(std::function<std::string()> const& work)
{
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0)
        return { -1, "pipe failed" };
    pid_t const child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        auto const output = work();
        auto const written = ::write(pipe_ends[1], output.data(), output.size());
        ::_exit(written == static_cast<ssize_t>(output.size()) ? 0 : 1);
    }
    ::close(pipe_ends[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<size_t>(n));
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return { status, output };
}

std::string save_and_report(SavedPetState const& state)
{
    auto const saved = save_pet_state(state);
    return saved ? "saved" : "error: " + saved.error();
}

// --- saves that cannot complete -------------------------------------------------------

struct FaultCase {
    char const* name;
    // In the test process, given the test's folder and APPDATA: sets the
    // fault up, or says why it cannot be set up here.
    std::function<std::string(fs::path const& root, fs::path const& appdata)> prepare;
    // In the child, just before the save.
    std::function<void()> restrict_child;
    char const* error;
};

void make_tree_open_to_others(fs::path const& from, fs::path const& to)
{
    for (auto path = to; path != from.parent_path(); path = path.parent_path())
        fs::permissions(path, fs::perms(0755));
}

std::vector<FaultCase> const fault_cases = {
    {
        "a file where the folder should be",
        [](fs::path const&, fs::path const& appdata) {
            auto const folder = appdata / "ZubDesktopPet";
            fs::remove_all(folder);
            std::ofstream(folder) << "not a folder";
            return std::string();
        },
        [] {},
        "",
    },
    {
        "a folder where the file should be",
        [](fs::path const&, fs::path const& appdata) {
            auto const file = appdata / "ZubDesktopPet" / "pet-state.json";
            fs::remove(file);
            fs::create_directories(file / "inside");
            return std::string();
        },
        [] {},
        "Is a directory",
    },
    {
        "a file-size limit below the record",
        [](fs::path const&, fs::path const&) { return std::string(); },
        [] {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit const limit { 256 * 1024, 256 * 1024 };
            ::setrlimit(RLIMIT_FSIZE, &limit);
        },
        "File too large",
    },
    {
        // A superuser writes into read-only folders, so the child saves as nobody.
        "a read-only folder",
        [](fs::path const& root, fs::path const& appdata) {
            auto const folder = appdata / "ZubDesktopPet";
            make_tree_open_to_others(root, folder);
            fs::permissions(folder, fs::perms(0555));
            return std::string();
        },
        [] {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                std::abort();
        },
        "Permission denied",
    },
    {
        // A small file system of its own, in a mount namespace of this test
        // process alone, so nothing outlives the test.
        "a full file system",
        [](fs::path const&, fs::path const& appdata) {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return std::string("no mount namespace here: ") + std::strerror(errno);
            fs::create_directories(appdata);
            if (::mount("tmpfs", appdata.c_str(), "tmpfs", 0, "size=512k") != 0)
                return std::string("cannot mount: ") + std::strerror(errno);
            return save_and_report(record_with_picture('a', 300 * 1024)) == "saved" ? std::string() : std::string("first save failed");
        },
        [] {},
        "No space left on device",
    },
};

TEST_F(StateStoreFaults, SaveThatCannotCompleteLeavesThePreviousFile)
{
    for (auto const& c : fault_cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_appdata);
        ASSERT_TRUE(save_pet_state(record_with_picture('a', 1000)));
        if (auto const skip = c.prepare(m_root, m_appdata); !skip.empty()) {
            std::cout << "[ SKIPPED  ] " << c.name << ": " << skip << "\n";
            continue;
        }
        auto const before = snapshot(m_appdata);

        auto const child = run_in_child([&] {
            c.restrict_child();
            return save_and_report(record_with_picture('b', 600 * 1024));
        });

        ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0);
        EXPECT_TRUE(child.output.starts_with("error: ")) << child.output;
        EXPECT_NE(child.output.find(c.error), std::string::npos) << child.output;
        EXPECT_TRUE(snapshot(m_appdata) == before) << "the folder changed";
        fs::permissions(folder(), fs::perms(0755));
    }
}

// --- saves killed halfway -------------------------------------------------------------

// The picture is large enough that a save spends a good while writing and
// flushing, so kills land in every step of it.
TEST_F(StateStoreFaults, KilledSaveNeverLeavesAFileThatFailsToLoad)
{
    auto const first = record_with_picture('a', 2 * 1024 * 1024);
    auto const second = record_with_picture('b', 2 * 1024 * 1024 + 17);
    ASSERT_TRUE(save_pet_state(first));
    std::mt19937 random(42);

    int killed_halfway = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        pid_t const child = ::fork();
        if (child == 0) {
            for (int save = 0;; ++save)
                static_cast<void>(save_pet_state(save % 2 ? first : second));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);

        auto const loaded = load_pet_state();
        ASSERT_TRUE(loaded) << loaded.error();
        ASSERT_TRUE(loaded->has_value());
        EXPECT_TRUE(**loaded == first || **loaded == second) << "a record that was never saved";

        // A kill during a save leaves its temporary file; nothing else can
        // tell it apart from a running program's, so only the test clears it.
        for (auto const& entry : fs::directory_iterator(folder())) {
            if (entry.path() != state_file()) {
                fs::remove(entry.path());
                ++killed_halfway;
            }
        }
    }
    std::cout << "killed halfway through a save in " << killed_halfway << " of 40 rounds\n";
}

// --- programs side by side --------------------------------------------------------------

// Two programs save while a third loads: every load finds a whole record, the
// file holds one of the two at the end, and no temporary file is left.
TEST_F(StateStoreFaults, ProgramsSavingSideBySideShareTheFile)
{
    auto const first = record_with_picture('a', 512 * 1024);
    auto const second = record_with_picture('b', 512 * 1024 + 5);
    ASSERT_TRUE(save_pet_state(first));

    auto const saver = [](SavedPetState const& state) {
        pid_t const child = ::fork();
        if (child == 0) {
            for (int save = 0; save < 60; ++save) {
                if (!save_pet_state(state))
                    ::_exit(1);
            }
            ::_exit(0);
        }
        return child;
    };
    pid_t const savers[] = { saver(first), saver(second) };

    std::map<pid_t, int> ended;
    while (ended.size() < std::size(savers)) {
        auto const loaded = load_pet_state();
        ASSERT_TRUE(loaded) << loaded.error();
        ASSERT_TRUE(loaded->has_value());
        ASSERT_TRUE(**loaded == first || **loaded == second);
        for (pid_t const pid : savers) {
            int status = 0;
            if (!ended.contains(pid) && ::waitpid(pid, &status, WNOHANG) == pid)
                ended[pid] = status;
        }
    }
    for (auto const& [pid, status] : ended)
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed";

    auto const loaded = load_pet_state();
    ASSERT_TRUE(loaded && loaded->has_value());
    EXPECT_TRUE(**loaded == first || **loaded == second);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1) << "a temporary file was left";
}

}
