#pragma once

#include "account_store.h"
#include "catalog_store.h"
#include "database.h"

#include <memory>

namespace kestrel::gw {

// The gateway's storage: one database and the stores over it. Opening it
// applies pending schema migrations.
class Storage {
public:
    explicit Storage(const DatabaseConfig &config);
    ~Storage();

    void open(); // throws StorageError

    Database &database() { return *db_; }
    CatalogStore &catalog() { return catalog_; }
    AccountStore &accounts() { return accounts_; }

private:
    std::unique_ptr<Database> db_;
    CatalogStore catalog_;
    AccountStore accounts_;
};

} // namespace kestrel::gw
