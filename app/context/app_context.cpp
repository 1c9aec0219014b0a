/*
 * Builds the services by constructor injection and hands them out together as one bundle of
 * references.
 */
#include "context/app_context.h"

namespace kestrel {

AppContext::AppContext(QObject* parent)
    : QObject(parent),
      m_session(m_clock),
      m_catalog(m_admin),
      m_accountHistory(m_session, m_clock),
      m_tickets(m_session, m_admin, m_clock),
      m_downloadHistory(m_catalog),
      m_downloads(m_session, m_catalog, m_downloadHistory, m_clock)
{}

AppContext::~AppContext() = default;

Services AppContext::services()
{
    // The values are positional and must follow the field order of Services; m_admin fills both
    // admin and adminCalls.
    return {m_clock, m_session,        m_admin,   m_admin,           m_catalog,   m_texts,
            m_plans, m_accountHistory, m_tickets, m_downloadHistory, m_downloads, m_updater};
}

}  // namespace kestrel
