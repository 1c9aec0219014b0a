/*
 * Builds two scrolling pages that share one layout: a heading, an empty-state view and a content
 * widget, of which either the empty view or the content is shown. The queue page owns a model over
 * the download service and gives it to its card list, then watches the same model to switch
 * between the two. The history page has no model: its refresh() compares the stored records with
 * what it last showed and builds new rows when they differ.
 */
#include "downloads/pages/download_pages.h"
#include "downloads/download_history.h"
#include "model/downloaded_item.h"
#include "downloads/job_list_model.h"
#include "downloads/pages/downloaded_row.h"
#include "downloads/pages/job_list.h"
#include "shell/frame/frame_state.h"
#include "widgets/shared_views.h"
#include "widgets/theme.h"
#include "widgets/visibility.h"

#include <QBoxLayout>
#include <QLabel>

namespace kestrel {

namespace {
QLabel* descriptionLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("pageDescription"));
    label->setWordWrap(true);
    // Works on a copy of the label's palette and changes one role, so the other colours stay as
    // they were.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, theme::muted);
    label->setPalette(palette);
    return label;
}

// Caption, title and description at the top of both pages.
void addHeading(QVBoxLayout* column, QWidget* parent, const QString& caption, QLabel*& title, QLabel*& description)
{
    auto* head = new QVBoxLayout;
    head->setSpacing(8);
    head->addWidget(new Label(caption, parent));
    // Both labels start without text. The reference parameters hand them back to the page, whose
    // refresh() fills them in.
    title = boldLabel(QString(), 1.8, parent);
    title->setObjectName(QStringLiteral("pageTitle"));
    head->addWidget(title);
    description = descriptionLabel(parent);
    head->addWidget(description);
    column->addLayout(head);
}

void setTextIfChanged(QLabel* label, const QString& text)
{
    if (label->text() != text)
        label->setText(text);
}
}  // namespace

DownloadsPage::DownloadsPage(FrameState& state, QWidget* parent) : ScrollingPage(state, parent)
{
    setObjectName(QStringLiteral("downloadsPage"));
    QWidget* inner = columnWidget();
    // The model has to exist before the card list, which takes it in its constructor, and before
    // the connections below.
    m_model = new JobListModel(&state.services.downloads, this);
    addHeading(column(), inner, QStringLiteral("PROTECTED DELIVERY"), m_title, m_description);
    m_empty = new Empty(QStringLiteral("download"), QStringLiteral("下载队列为空"),
                        QStringLiteral("从资源探索页获取已购资源。"), inner);
    column()->addWidget(m_empty);
    m_list = new JobList(state, m_model, inner);
    column()->addWidget(m_list);
    column()->addStretch(1);
    // Only signals that can change the row count matter here; a changed row is left to the list,
    // which reads it itself.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, [this] { syncEmpty(); });
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, [this] { syncEmpty(); });
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] { syncEmpty(); });
    refresh();
}

void DownloadsPage::refresh()
{
    setTextIfChanged(m_title, m_state.t(QStringLiteral("download.title")));
    setTextIfChanged(m_description, m_state.t(QStringLiteral("download.description")));
    syncEmpty();
}

void DownloadsPage::syncEmpty()
{
    const bool empty = m_model->rowCount() == 0;
    setShown(m_empty, empty);
    setShown(m_list, !empty);
}

DownloadedPage::DownloadedPage(FrameState& state, QWidget* parent) : ScrollingPage(state, parent)
{
    setObjectName(QStringLiteral("downloadedPage"));
    QWidget* inner = columnWidget();
    addHeading(column(), inner, QStringLiteral("LOCAL DOWNLOADS"), m_title, m_description);
    m_empty = new Empty(QStringLiteral("folder_open"), QStringLiteral("还没有已下载资源"),
                        QStringLiteral("下载完成后会显示在这里。"), inner);
    column()->addWidget(m_empty);
    m_rows = new QWidget(inner);
    m_rows->setObjectName(QStringLiteral("downloadedRows"));
    auto* rows = new QVBoxLayout(m_rows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(12);
    column()->addWidget(m_rows);
    column()->addStretch(1);
    refresh();
}

// Returns the row widgets in layout order. Layout items that hold no widget give null and are
// skipped.
QList<QWidget*> DownloadedPage::rows() const
{
    QList<QWidget*> out;
    for (int i = 0; i < m_rows->layout()->count(); ++i)
        if (QWidget* w = m_rows->layout()->itemAt(i)->widget())
            out << w;
    return out;
}

void DownloadedPage::refresh()
{
    setTextIfChanged(m_title, m_state.t(QStringLiteral("downloaded.title")));
    setTextIfChanged(m_description, m_state.t(QStringLiteral("downloaded.description")));
    const auto& items = m_state.services.downloadHistory.downloadedItems();
    QStringList paths;
    // One key per record, made of the texts that decide what the page shows. The null character
    // keeps neighbouring fields apart: without it, game "ab" with title "c" would give the same
    // key as game "a" with title "bc".
    for (const auto& item : items)
        paths << item->exportPath + QChar(0) + item->extractionState + QChar(0) + item->pack.game + QChar(0) +
                     item->pack.title;
    const bool empty = items.empty();
    setShown(m_empty, empty);
    setShown(m_rows, !empty);
    // Both checks are needed. Comparing the items compares pointers, which finds added, removed or
    // reordered records but not a record edited in place; the keys find that. Visibility is
    // already set above, so returning here skips only the rebuild.
    if (items == m_shown && paths == m_shownPaths)
        return;
    QLayout* layout = m_rows->layout();
    dropRowsLater(layout);
    for (const auto& item : items)
        layout->addWidget(new DownloadedRow(m_state, item, m_rows));
    m_shown = items;
    m_shownPaths = paths;
}

Page* createDownloadsPage(FrameState& state, QWidget* parent)
{
    return new DownloadsPage(state, parent);
}

Page* createDownloadedPage(FrameState& state, QWidget* parent)
{
    return new DownloadedPage(state, parent);
}

}  // namespace kestrel
