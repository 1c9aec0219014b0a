/*
 * Lays out the account page once and afterwards keeps it in step with the session and its records.
 * The constructor creates the fixed blocks and ends with refresh(), which picks one of three
 * bodies: the signed-out note, the no-records note or the rows. Labels are rewritten only when
 * their text differs, and the rows and the no-records note are rebuilt only when their content
 * does. For that comparison the page keeps a copy of what it last showed.
 */
#include "account/pages/account_page.h"
#include "account/session.h"
#include "account/account_history.h"
#include "account/pages/account_panel.h"
#include "account/pages/account_views.h"
#include "account/pages/history_row.h"
#include "shell/frame/frame_state.h"
#include "widgets/icons.h"
#include "widgets/shared_views.h"
#include "widgets/visibility.h"

#include <QBoxLayout>
#include <QLabel>

namespace kestrel {

AccountPage::AccountPage(FrameState& state, QWidget* parent) : ScrollingPage(state, parent)
{
    setObjectName(QStringLiteral("accountPage"));
    QWidget* inner = columnWidget();
    m_title = addPageHeading(column(), inner, QStringLiteral("ACCOUNT / ENTITLEMENTS"), false).title;
    m_panel = new AccountPanel(state, inner);
    column()->addWidget(m_panel);

    QWidget* header = pageHeader(QString(), QString(), nullptr, inner);
    // The header is made with empty texts, and the first label found in it is kept so that
    // refresh() can write the translated heading there.
    m_entitlements = header->findChild<QLabel*>();
    m_entitlements->setObjectName(QStringLiteral("entitlementsHeader"));
    column()->addWidget(header);

    m_signedOut = new Empty(iconOr(QStringLiteral("login"), QStringLiteral("person")), QStringLiteral("登录后查看记录"),
                            QStringLiteral("订单、商品兑换与会员权益会保存在云端账户中。"), inner);
    m_signedOut->setObjectName(QStringLiteral("signedOutState"));
    column()->addWidget(m_signedOut);
    // An empty holder that keeps the note's place in the column, since the note inside it is
    // replaced whenever its texts change.
    m_noRecordsSlot = new QWidget(inner);
    auto* slot = new QVBoxLayout(m_noRecordsSlot);
    slot->setContentsMargins(0, 0, 0, 0);
    column()->addWidget(m_noRecordsSlot);
    m_rows = new QWidget(inner);
    m_rows->setObjectName(QStringLiteral("historyRows"));
    auto* rows = new QVBoxLayout(m_rows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(10);
    column()->addWidget(m_rows);

    // The callback may run when the state is already gone, so it holds a guarded pointer instead
    // of the reference.
    QPointer<FrameState> self(&state);
    column()->addWidget(pageHeader(
        QStringLiteral("需要帮助？"), QStringLiteral("打开自助帮助"),
        [self] {
            // Straight to the help page, without the refresh of a navigation.
            if (!self)
                return;
            self->pageIndex = PageId::Help;
            self->redraw();
        },
        inner));
    column()->addStretch(1);
    refresh();
}

QWidget* AccountPage::shownEmptyState() const
{
    // isHidden() tells whether the widget itself was hidden, so the answer is also right while the
    // page as a whole is not on screen; isVisible() would be false then.
    if (!m_signedOut->isHidden())
        return m_signedOut;
    if (!m_noRecordsSlot->isHidden())
        return m_noRecords;
    return nullptr;
}

QList<HistoryRow*> AccountPage::rows() const
{
    QList<HistoryRow*> out;
    // Walks the layout, so the rows come in display order; the cast skips items that are not
    // history rows.
    for (int i = 0; i < m_rows->layout()->count(); ++i)
        if (auto* row = dynamic_cast<HistoryRow*>(m_rows->layout()->itemAt(i)->widget()))
            out << row;
    return out;
}

void AccountPage::refresh()
{
    const Services& svc = m_state.services;
    setTextIfChanged(m_title, m_state.t(QStringLiteral("account.title")));
    setTextIfChanged(m_entitlements, m_state.t(QStringLiteral("account.entitlements")));
    m_panel->refresh();

    const bool signedIn = svc.session.signedIn();
    // Being signed in is part of the condition, so records still held after a sign-out are not
    // shown.
    const bool hasRecords = signedIn && !svc.accountHistory.records().empty();
    setShown(m_signedOut, !signedIn);
    setShown(m_noRecordsSlot, signedIn && !hasRecords);
    setShown(m_rows, hasRecords);
    if (signedIn && !hasRecords)
        rebuildNoRecords();
    // Without records an empty list is passed, so that old rows are dropped and not merely hidden.
    rebuildRows(hasRecords ? svc.accountHistory.records() : std::vector<HistoryRecord>());
}

void AccountPage::rebuildNoRecords()
{
    const QString title = m_state.t(QStringLiteral("account.empty_title"));
    // Card redemption is not offered here, so its mention goes.
    const QString description =
        m_state.t(QStringLiteral("account.empty_description")).remove(QStringLiteral("、兑换商品卡密"));
    // The zero character marks where the title ends: "ab" with "c" and "a" with "bc" would
    // otherwise give the same key.
    const QString texts = title + QChar(0) + description;
    if (m_noRecords && texts == m_noRecordsTexts)
        return;
    // m_noRecords is null until the note is first needed, and the old note must go before its
    // replacement enters the slot.
    if (m_noRecords)
        m_noRecords->deleteLater();
    m_noRecords = new Empty(iconOr(QStringLiteral("receipt_long"), QStringLiteral("inventory_2")), title, description,
                            m_noRecordsSlot);
    m_noRecords->setObjectName(QStringLiteral("noRecordsState"));
    m_noRecordsSlot->layout()->addWidget(m_noRecords);
    m_noRecordsTexts = texts;
}

void AccountPage::rebuildRows(const std::vector<HistoryRecord>& records)
{
    // The flag lets the first call through even if records equals the initially empty m_shown.
    if (m_rowsBuilt && records == m_shown)
        return;
    QLayout* layout = m_rows->layout();
    dropRowsLater(layout);
    for (const HistoryRecord& record : records)
        layout->addWidget(new HistoryRow(m_state, record, m_rows));
    // Kept as a copy, because the caller's vector may change or, as with the empty one from
    // refresh(), be a temporary.
    m_shown = records;
    m_rowsBuilt = true;
}

}  // namespace kestrel
