// The command line, as a table of accepted and refused arguments.

#include "config/service_options.h"

#include <cstdlib>
#include <gtest/gtest.h>

using zub::config::parse_options;

namespace {

// Gives the braced lists in the tests a concrete vector type. The elements are views that own no
// text; the string literals passed here outlive the call and the result.
zub::Expected<zub::config::ServiceOptions> parse(std::vector<std::string_view> arguments)
{
    return parse_options(arguments);
}

}

TEST(ServiceOptions, AcceptedArguments)
{
    struct Row {
        std::vector<std::string_view> arguments;
        std::string host;
        int port;
        int workers;
        std::string data;
    };
    // Covers both spellings, a separate value and one joined by an equals sign. The brackets round
    // an IPv6 address must be gone from the host, and port 0 is accepted.
    Row const rows[] {
        { {}, "127.0.0.1", 8787, 2, "" },
        { { "--listen", "0.0.0.0:9000" }, "0.0.0.0", 9000, 2, "" },
        { { "--listen=localhost:0" }, "localhost", 0, 2, "" },
        { { "--listen", "[::1]:8787" }, "::1", 8787, 2, "" },
        { { "--workers", "4", "--data", "/tmp/zub data" }, "127.0.0.1", 8787, 4, "/tmp/zub data" },
        { { "--workers=1", "--data=rel/dir" }, "127.0.0.1", 8787, 1, "rel/dir" },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.arguments));
        auto options = parse(row.arguments);
        // Stops the test on a refused row, since the checks below dereference the result.
        ASSERT_TRUE(options) << options.error();
        EXPECT_EQ(options->host, row.host);
        EXPECT_EQ(options->port, row.port);
        EXPECT_EQ(options->workers, row.workers);
        // An empty folder in a row means it is not compared: the default depends on the
        // environment and has its own test below.
        if (!row.data.empty()) {
            EXPECT_EQ(options->data, row.data);
        }
        EXPECT_FALSE(options->help);
    }
    EXPECT_TRUE(parse({ "--help" })->help);
    EXPECT_EQ(parse({ "--downloads", "/srv/dl" })->downloads, std::filesystem::path("/srv/dl"));
    // Repeating --allow-origin adds to the list in command-line order instead of replacing the
    // earlier value.
    auto const open = parse({ "--allow-origin", "https://pets.example", "--allow-origin=http://localhost:3000", "--public-host", "pets.example" });
    EXPECT_EQ(open->allowed_origins, (std::vector<std::string> { "https://pets.example", "http://localhost:3000" }));
    EXPECT_EQ(open->public_hosts, (std::vector<std::string> { "pets.example" }));
    EXPECT_EQ(parse({})->retain_days, 7);
    EXPECT_EQ(parse({ "--retain-days", "30" })->retain_days, 30);
}

TEST(ServiceOptions, RefusedArgumentsSayWhy)
{
    struct Row {
        std::vector<std::string_view> arguments;
        // A fragment the error must contain, so the rest of the message can be reworded without
        // breaking the row.
        std::string_view says;
    };
    // A refused value should name its option or the expected form. For example, 99999 is above
    // 65535, the highest port, and 8787 alone has no colon to part host from port.
    Row const rows[] {
        { { "--port", "80" }, "unknown argument" },
        { { "serve" }, "unknown argument" },
        { { "--listen" }, "needs a value" },
        { { "--listen", "8787" }, "HOST:PORT" },
        { { "--listen", "127.0.0.1:99999" }, "port" },
        { { "--listen", "127.0.0.1:" }, "port" },
        { { "--listen", "bad host:80" }, "not a host" },
        { { "--workers", "0" }, "--workers" },
        { { "--workers", "17" }, "--workers" },
        { { "--workers", "two" }, "--workers" },
        { { "--retain-days", "0" }, "--retain-days" },
        { { "--data", "" }, "--data" },
        { { "--help=yes" }, "takes no value" },
        { { "--allow-origin", "pets.example" }, "--allow-origin" },
        { { "--allow-origin", "https://pets.example/studio" }, "--allow-origin" },
        { { "--public-host", "pets.example:80" }, "--public-host" },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.arguments));
        auto options = parse(row.arguments);
        ASSERT_FALSE(options);
        EXPECT_NE(options.error().find(row.says), std::string::npos) << options.error();
    }
}

TEST(ServiceOptions, DefaultDataFolderFollowsTheXdgRules)
{
    struct Row {
        char const* xdg;
        char const* home;
        char const* folder;
    };
    // Only an absolute XDG_DATA_HOME is used. Empty, relative and unset values all fall back to
    // .local/share under HOME.
    Row const rows[] {
        { "/x/data", "/home/a", "/x/data/ZubPetService" },
        { "", "/home/a", "/home/a/.local/share/ZubPetService" },
        { "relative", "/home/a", "/home/a/.local/share/ZubPetService" },
        { nullptr, "/home/a", "/home/a/.local/share/ZubPetService" },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.folder);
        // A null row has to remove the variable, because the row before it left "relative" set in
        // this process.
        if (row.xdg)
            setenv("XDG_DATA_HOME", row.xdg, 1);
        else
            unsetenv("XDG_DATA_HOME");
        setenv("HOME", row.home, 1);
        EXPECT_EQ(zub::config::default_data_folder(), std::filesystem::path(row.folder));
        // Parsing without --data must give the same folder, and must follow the environment as it
        // is at each call: a value kept from the first row would fail the second.
        EXPECT_EQ(parse({})->data, std::filesystem::path(row.folder));
    }
}
