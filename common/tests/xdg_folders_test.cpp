/*
 * Checks the folder functions against environment variables that each test sets for itself.
 * Environment and working folder belong to the whole process, so the fixture clears and moves them
 * before each test and restores them afterwards. Expected paths lie mostly inside a scratch
 * folder, which lets the fallback to the working folder be checked too.
 */
#include "xdg_folders.h"

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace zub;
namespace fs = std::filesystem;

namespace {

// Each variable that the folder functions read or a test sets belongs here; one left out would
// leak in from the user's environment or out into the next test.
char const* const variables[] = { "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "APPDATA", "LOCALAPPDATA" };

// A scratch folder as the working folder, and the variables above put back afterwards.
class XdgFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (auto const* name : variables) {
            // The value is copied before unsetenv. A variable set to empty is saved as empty,
            // while an unset one is not saved and so stays unset after TearDown.
            if (char const* value = std::getenv(name))
                m_saved.emplace_back(name, value);
            ::unsetenv(name);
        }
        m_before = fs::current_path();
        // The process id keeps test processes running at the same time apart; remove_all clears
        // what an earlier process with the same id may have left.
        m_root = fs::temp_directory_path() / ("zub-xdg-" + std::to_string(::getpid()));
        fs::remove_all(m_root);
        fs::create_directories(m_root / "cwd");
        fs::current_path(m_root / "cwd");
    }

    void TearDown() override
    {
        // Leaves the scratch folder before deleting it, so the process is not left in a removed
        // working folder.
        fs::current_path(m_before);
        fs::remove_all(m_root);
        // Clearing first also removes variables that a test set but that did not exist before it.
        for (auto const* name : variables)
            ::unsetenv(name);
        for (auto const& [name, value] : m_saved)
            ::setenv(name.c_str(), value.c_str(), 1);
    }

    fs::path m_root;

private:
    fs::path m_before;
    std::vector<std::pair<std::string, std::string>> m_saved;
};

TEST_F(XdgFolders, OneRuleForDataAndConfig)
{
    struct Case {
        char const* name;
        std::optional<std::string> variable;
        std::optional<std::string> home;
        std::string expected; // "@" stands for the scratch folder, "~" for HOME/<the folder below it>
    };
    auto const none = std::nullopt;
    Case const cases[] = {
        { "variable", "@/x", "@/home", "@/x" },
        { "variable empty", "", "@/home", "~" },
        { "variable relative", "x", "@/home", "~" },
        { "HOME only", none, "@/home", "~" },
        { "HOME empty", none, "", "@/cwd" },
        { "nothing set", none, none, "@/cwd" },
    };
    struct Folder {
        char const* variable;
        fs::path below_home;
        std::function<fs::path()> get;
    };
    Folder const folders[] = {
        { "XDG_DATA_HOME", fs::path(".local") / "share", xdg::data_home },
        { "XDG_CONFIG_HOME", ".config", xdg::config_home },
    };
    for (auto const& folder : folders) {
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(folder.variable) + ": " + c.name);
            // "@/x" becomes x under the scratch folder and "~" becomes, for example,
            // home/.local/share there. Other text passes unchanged, so "x" stays relative and ""
            // stays empty.
            auto const expand = [&](std::string text) -> std::string {
                if (text == "~")
                    return (m_root / "home" / folder.below_home).string();
                if (text.starts_with('@'))
                    text.replace(0, 1, m_root.string());
                return text;
            };
            // No value unsets the variable, whereas an empty string sets it to empty; the table
            // tests both states.
            auto const set = [&](char const* name, std::optional<std::string> const& value) {
                if (value)
                    ::setenv(name, expand(*value).c_str(), 1);
                else
                    ::unsetenv(name);
            };
            set(folder.variable, c.variable);
            set("HOME", c.home);
            EXPECT_EQ(folder.get().string(), expand(c.expected));
        }
    }
}

// The variables pile up: each one set here outranks those already set. At the end an empty APPDATA
// still wins over LOCALAPPDATA, giving an empty path and not "/local".
TEST_F(XdgFolders, AppDataComesBeforeTheDataHome)
{
    ::setenv("HOME", "/home/a", 1);
    EXPECT_EQ(xdg::app_data_home(), fs::path("/home/a/.local/share"));
    ::setenv("LOCALAPPDATA", "/local", 1);
    EXPECT_EQ(xdg::app_data_home(), fs::path("/local"));
    ::setenv("APPDATA", "/roaming", 1);
    EXPECT_EQ(xdg::app_data_home(), fs::path("/roaming"));
    ::setenv("APPDATA", "", 1);
    EXPECT_EQ(xdg::app_data_home(), fs::path(""));
}

TEST_F(XdgFolders, RuntimeDirOnlyWhereItIsAWritableFolder)
{
    fs::create_directories(m_root / "run");
    ::setenv("XDG_RUNTIME_DIR", (m_root / "run").c_str(), 1);
    EXPECT_EQ(xdg::runtime_dir(), m_root / "run");
    // Refused for being empty, relative and nonexistent, in that order.
    for (auto const* refused : { "", "run", "/nonexistent/zub-runtime" }) {
        ::setenv("XDG_RUNTIME_DIR", refused, 1);
        EXPECT_FALSE(xdg::runtime_dir()) << refused;
    }
    ::setenv("XDG_RUNTIME_DIR", (m_root / "cwd").c_str(), 1);
    fs::permissions(m_root / "cwd", fs::perms::owner_write, fs::perm_options::remove);
    // Root may write even without the permission bit, so the check runs only where access really
    // refuses.
    if (::access((m_root / "cwd").c_str(), W_OK) != 0) {
        EXPECT_FALSE(xdg::runtime_dir()) << "a folder this user may not write to";
    }
    fs::permissions(m_root / "cwd", fs::perms::owner_write, fs::perm_options::add);
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_FALSE(xdg::runtime_dir());
}

}
