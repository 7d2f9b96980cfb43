#pragma once
// Numbered schema changes. Each engine applies, in order and once, every migration above the
// version its database records, so a new release upgrades an old database at start.

#include <span>

namespace zub::store {

struct Migration {
    int version;
    char const* what;
    char const* sql;
};

std::span<Migration const> postgres_migrations();
std::span<Migration const> sqlite_migrations();

}
