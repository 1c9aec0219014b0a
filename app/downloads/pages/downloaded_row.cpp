/*
 * Shows one history record as a painted card with its heading, its path and two buttons. The texts
 * are read from the record once, during construction, so a later change to the record appears only
 * when a new row is built, as DownloadedPage::refresh() does. The buttons pass the record on to
 * the dialog functions and change nothing in the row themselves.
 */
#include "downloads/pages/downloaded_row.h"
#include "model/downloaded_item.h"
#include "downloads/pages/resource_dialogs.h"
#include "shell/frame/frame_state.h"
#include "widgets/elided_text.h"
#include "widgets/icons.h"
#include "widgets/shared_views.h"
#include "widgets/theme.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>

namespace kestrel {

DownloadedRow::DownloadedRow(FrameState& state, std::shared_ptr<DownloadedItem> item, QWidget* parent)
    : QWidget(parent), m_item(std::move(item))
{
    setObjectName(QStringLiteral("downloadedRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 14, 14, 14);
    row->setSpacing(14);
    row->addWidget(iconLabel(QStringLiteral("inventory_2"), theme::accent, 28, this), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* heading = new ElidedText(2, this);
    heading->setObjectName(QStringLiteral("heading"));
    QFont f = heading->font();
    f.setBold(true);
    heading->setFont(f);
    heading->setColor(theme::text);
    // The two-argument arg() fills both places in one pass, so a title that itself contains "%1"
    // is shown unchanged.
    heading->setText(QStringLiteral("%1 · %2").arg(m_item->pack.game, m_item->pack.title));
    texts->addWidget(heading);
    auto* path = new ElidedText(2, this);
    path->setObjectName(QStringLiteral("exportPath"));
    path->setColor(theme::muted);
    path->setText(m_item->exportPath);
    texts->addWidget(path);
    // The texts take all the spare width, which keeps the icon and the buttons at their own size.
    row->addLayout(texts, 1);

    auto* open =
        new QPushButton(icons::icon(QStringLiteral("open_in_new"), theme::text, 18), QStringLiteral("打开"), this);
    open->setObjectName(QStringLiteral("openButton"));
    open->setCursor(Qt::PointingHandCursor);
    auto* remove =
        new QPushButton(icons::icon(QStringLiteral("delete"), theme::error, 18), QStringLiteral("删除"), this);
    remove->setObjectName(QStringLiteral("deleteButton"));
    remove->setProperty("danger", true);
    remove->setCursor(Qt::PointingHandCursor);
    row->addWidget(open, 0, Qt::AlignVCenter);
    row->addWidget(remove, 0, Qt::AlignVCenter);

    // The guarded pointer turns null when the frame state is destroyed, and a click then does
    // nothing. The handlers hold their own shared reference to the record, so they don't need to
    // read it back from the row.
    QPointer<FrameState> self(&state);
    const std::shared_ptr<DownloadedItem> record = m_item;
    connect(open, &QPushButton::clicked, this, [self, record] {
        if (self)
            openDownloadedFolder(*self, record);
    });
    connect(remove, &QPushButton::clicked, this, [self, record] {
        if (self)
            confirmDeleteDownload(*self, record);
    });
}

void DownloadedRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintCard(p, rect(), 16, theme::surface, theme::line);
}

}  // namespace kestrel
