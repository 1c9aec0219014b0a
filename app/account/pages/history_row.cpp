/*
 * Shows one record as a card with an icon, two lines of text and a delete button. Everything is
 * set in the constructor from the row's own copy of the record, and there is no way to update it
 * later: a changed list gets new rows. A click on delete is handed to the frame's actions and
 * leaves the row itself untouched.
 */
#include "account/pages/history_row.h"
#include "account/history_text.h"
#include "account/pages/account_views.h"
#include "shell/frame/frame_state.h"
#include "widgets/icons.h"
#include "widgets/shared_views.h"
#include "widgets/theme.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>

namespace kestrel {

HistoryRow::HistoryRow(FrameState& state, HistoryRecord record, QWidget* parent)
    : QWidget(parent), m_record(std::move(record))
{
    setObjectName(QStringLiteral("historyRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 12, 10, 12);
    row->setSpacing(14);
    // This one flag picks the icon, its colour, its object name and its accessible name, so the
    // four always match. A record that is not pending counts as in effect.
    const bool pending = m_record.isPending();
    QLabel* icon =
        pending
            ? iconLabel(iconOr(QStringLiteral("pending"), QStringLiteral("info")), theme::membership, 26, this)
            : iconLabel(iconOr(QStringLiteral("verified"), QStringLiteral("check_circle")), theme::accent, 26, this);
    icon->setObjectName(pending ? QStringLiteral("pendingIcon") : QStringLiteral("verifiedIcon"));
    // The icon carries no text, so the state is given here for screen readers.
    icon->setAccessibleName(pending ? QStringLiteral("待支付") : QStringLiteral("已生效"));
    row->addWidget(icon, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    m_title = new QLabel(historyTitle(m_record), this);
    m_title->setObjectName(QStringLiteral("recordTitle"));
    // The title comes from the record, so it is shown literally and not read as markup.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    QFont f = m_title->font();
    f.setBold(true);
    m_title->setFont(f);
    texts->addWidget(m_title);
    m_subtitle = new QLabel(historySubtitle(m_record), this);
    m_subtitle->setObjectName(QStringLiteral("recordSubtitle"));
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setWordWrap(true);
    theme::setTone(m_subtitle, "small");
    texts->addWidget(m_subtitle);
    // The stretch gives the texts all spare width, which keeps the delete button at the right
    // edge.
    row->addLayout(texts, 1);

    const QString deleteText = QStringLiteral("从我的记录中删除");
    m_delete = new QPushButton(icons::icon(QStringLiteral("delete"), theme::muted, 20), QString(), this);
    m_delete->setObjectName(QStringLiteral("deleteRecordButton"));
    m_delete->setProperty("flat", true);
    m_delete->setToolTip(deleteText);
    // The button has only an icon; its tooltip text doubles as the name that assistive tools read.
    m_delete->setAccessibleName(deleteText);
    m_delete->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_delete, 0, Qt::AlignVCenter);

    QPointer<FrameState> self(&state);
    // The handler carries its own copy of the record, so it needs nothing from the row, which a
    // reload may replace.
    const HistoryRecord copy = m_record;
    connect(m_delete, &QPushButton::clicked, this, [self, copy] {
        if (self)
            self->actions().deleteAccountHistory(copy);
    });
}

// Draws only the card's background; the child widgets paint themselves on top of it.
void HistoryRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintCard(p, rect(), 14, theme::surface, theme::line);
}

}  // namespace kestrel
