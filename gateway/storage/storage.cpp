/*
 * Builds the stores over one database and opens it. Connecting comes before migrating, so a
 * failure to connect surfaces before any schema change is tried.
 */
#include "storage.h"

#include "migrations.h"

namespace kestrel::gw {

Storage::Storage(const DatabaseConfig& config)
    : db_(std::make_unique<Database>(config)),
      catalog_(*db_),
      users_(*db_),
      sessions_(*db_),
      history_(*db_),
      tickets_(*db_),
      settings_(*db_),
      loginFailures_(*db_),
      netdisk_(*db_),
      downloads_(*db_),
      orders_(*db_),
      payments_(*db_),
      admins_(*db_),
      resources_(*db_, catalog_)
{}

Storage::~Storage() = default;

void Storage::open()
{
    db_->connection();
    migrate(*db_);
}

}  // namespace kestrel::gw
