#pragma once
// The composition root: owns the services for the whole run and hands each
// its dependencies. The application owns it, never a view, so a request
// still in flight when the window goes finds its service alive.
#include "account/account_history.h"
#include "account/plans.h"
#include "account/session.h"
#include "admin/admin_session.h"
#include "catalog/catalog.h"
#include "catalog/site_texts.h"
#include "core/clock.h"
#include "downloads/download_history.h"
#include "downloads/download_queue.h"
#include "context/services.h"
#include "tickets/tickets.h"
#include "update/updater.h"

#include <QObject>

namespace kestrel {

class AppContext : public QObject {
    Q_OBJECT
public:
    explicit AppContext(QObject* parent = nullptr);
    ~AppContext() override;

    Services services();

private:
    // Declared in dependency order: each is destroyed before what it uses.
    Clock m_clock;
    AdminSession m_admin;
    Session m_session;
    Catalog m_catalog;
    SiteTexts m_texts;
    Plans m_plans;
    AccountHistory m_accountHistory;
    Tickets m_tickets;
    DownloadHistory m_downloadHistory;
    DownloadQueue m_downloads;
    Updater m_updater;
};

}  // namespace kestrel
