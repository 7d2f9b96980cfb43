// Picks the store engine from the --store address.

#include "store/store.h"

namespace zub::store {

bool is_postgres_address(std::string_view address)
{
    return address.starts_with("postgresql://") || address.starts_with("postgres://");
}

Expected<std::unique_ptr<Store>> open_store(std::string const& address, std::filesystem::path const& data_folder)
{
    // An empty address selects SQLite, so this must come before the scheme test.
    if (address.empty())
        return open_sqlite_store(data_folder / "service.sqlite3");
    if (is_postgres_address(address))
        return open_postgres_store(address);
    return Error { "the store must be a postgresql:// address, or left out for the embedded SQLite store" };
}

}
