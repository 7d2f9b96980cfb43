// The shared-store options: --store and ZUB_STORE pick PostgreSQL, --lease-ms bounds a lease.

#include "config/service_options.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

using namespace zub::config;

TEST(StoreOptions, StoreAndLeaseAreReadAndCheckedFromTheCommandLineAndTheEnvironment)
{
    // In refused rows the store and lease are placeholders that are never compared.
    struct Row {
        char const* name;
        std::vector<std::string_view> arguments;
        char const* environment; // ZUB_STORE, or null for unset
        bool accepted;
        std::string store;
        int lease_ms;
    };
    // The option beats ZUB_STORE when both are given, and a bad address is refused from either
    // source. The lease rows put the lowest accepted value above 10 and no higher than 3000.
    Row const rows[] {
        { "embedded by default", {}, nullptr, true, "", 30000 },
        { "a postgresql address", { "--store", "postgresql://zub@db/pets" }, nullptr, true, "postgresql://zub@db/pets", 30000 },
        { "the short scheme", { "--store=postgres://db" }, nullptr, true, "postgres://db", 30000 },
        { "from the environment", {}, "postgresql://zub@db/env", true, "postgresql://zub@db/env", 30000 },
        { "the option wins", { "--store", "postgresql://a/b" }, "postgresql://zub@db/env", true, "postgresql://a/b", 30000 },
        { "another engine", { "--store", "mysql://db" }, nullptr, false, "", 0 },
        { "a file name", { "--store", "/tmp/pets.db" }, nullptr, false, "", 0 },
        { "a bad environment", {}, "sqlite:pets", false, "", 0 },
        { "a short lease", { "--lease-ms", "3000" }, nullptr, true, "", 3000 },
        { "too short a lease", { "--lease-ms", "10" }, nullptr, false, "", 0 },
        { "not a number", { "--lease-ms", "soon" }, nullptr, false, "", 0 },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.environment)
            setenv("ZUB_STORE", row.environment, 1);
        else
            unsetenv("ZUB_STORE");
        auto options = parse_options(row.arguments);
        // Cleared before the assertion, which returns from the test when it fails; otherwise the
        // row's address would stay set for later tests in this process.
        unsetenv("ZUB_STORE");
        // Asks for the error text only when parsing failed, since a successful result holds none.
        ASSERT_EQ(options.has_value(), row.accepted) << (options ? "" : options.error());
        // A refusal that was expected ends the row here, as there are no options to read.
        if (!options)
            continue;
        EXPECT_EQ(options->store, row.store);
        EXPECT_EQ(options->lease_ms, row.lease_ms);
    }
}
