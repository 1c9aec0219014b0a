#include "storage.h"

#include "migrations.h"

namespace kestrel::gw {

Storage::Storage(const DatabaseConfig &config)
    : db_(std::make_unique<Database>(config)), catalog_(*db_), accounts_(*db_)
{
}

Storage::~Storage() = default;

void Storage::open()
{
    db_->connection();
    migrate(*db_);
}

} // namespace kestrel::gw
