/*
 * Owns the database and hands out references to the stores that work on it. The stores share that
 * one Database, and the references stay valid only as long as this object lives. Call open()
 * before using a store, since it brings the tables up to date.
 */
#pragma once

#include "admin_store.h"
#include "catalog_store.h"
#include "database.h"
#include "download_store.h"
#include "history_store.h"
#include "login_failure_store.h"
#include "netdisk_store.h"
#include "order_store.h"
#include "payment_store.h"
#include "resource_store.h"
#include "session_store.h"
#include "setting_store.h"
#include "ticket_store.h"
#include "user_store.h"

#include <memory>

namespace kestrel::gw {

// The gateway's storage: one database and the stores over it, one store per
// group of tables. Opening it applies pending schema migrations.
class Storage {
public:
    explicit Storage(const DatabaseConfig& config);
    ~Storage();

    void open();  // throws StorageError

    Database& database() { return *db_; }
    CatalogStore& catalog() { return catalog_; }
    UserStore& users() { return users_; }
    SessionStore& sessions() { return sessions_; }
    HistoryStore& history() { return history_; }
    TicketStore& tickets() { return tickets_; }
    SettingStore& settings() { return settings_; }
    LoginFailureStore& loginFailures() { return loginFailures_; }
    NetdiskStore& netdisk() { return netdisk_; }
    DownloadStore& downloads() { return downloads_; }
    OrderStore& orders() { return orders_; }
    PaymentStore& payments() { return payments_; }  // the payment service stand-in's book
    AdminStore& admins() { return admins_; }
    ResourceStore& resources() { return resources_; }

private:
    // Must stay the first member: members are built in this order and destroyed in reverse, so the
    // database exists before the stores that are given a reference to it and outlives them.
    std::unique_ptr<Database> db_;
    CatalogStore catalog_;
    UserStore users_;
    SessionStore sessions_;
    HistoryStore history_;
    TicketStore tickets_;
    SettingStore settings_;
    LoginFailureStore loginFailures_;
    NetdiskStore netdisk_;
    DownloadStore downloads_;
    OrderStore orders_;
    PaymentStore payments_;
    AdminStore admins_;
    // Takes catalog_ as well, so it has to be declared after it.
    ResourceStore resources_;
};

}  // namespace kestrel::gw
