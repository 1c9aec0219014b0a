/*
 * Builds the page's widgets once in the constructor and afterwards only refills them: refresh()
 * reads the catalog, texts and tickets and writes the counters, the source chips and the list
 * model. The model's reset and change signals then make the list measure its rows and fix its own
 * height. Presses run the other way: the row delegate reports row, action and entry, and trigger()
 * turns them into a JSON change, an editor or a deletion. A request that succeeds updates no
 * widget here; its effect shows at the next refresh(). Code that waits on a request keeps a
 * guarded frame pointer, because the page can be gone when the answer arrives.
 */
#include "admin/resources/resources_page.h"
#include "admin/console/console_desk.h"
#include "admin/payment_console.h"
#include "admin/resource_admin.h"
#include "admin/resource_rows.h"
#include "admin/resources/category_dialog.h"
#include "admin/resources/console_icons.h"
#include "admin/resources/resource_list_model.h"
#include "admin/resources/source_dialogs.h"
#include "catalog/catalog.h"
#include "catalog/site_texts.h"
#include "core/client_config.h"
#include "model/errors.h"
#include "shell/frame/dialogs.h"
#include "shell/frame/frame_state.h"
#include "tickets/admin_tickets.h"
#include "tickets/tickets.h"
#include "widgets/chip.h"
#include "widgets/flow_layout.h"
#include "widgets/shared_views.h"
#include "widgets/theme.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

namespace kestrel {

namespace {

// Returns the value label, not the card, because refresh() writes only the number. The label stays
// empty until then.
QLabel* counterTile(const QString& label, QWidget* parent, QBoxLayout* row)
{
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("metric"));
    theme::setCard(card, 16);
    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(16, 14, 16, 14);
    auto* value = boldLabel(QString(), 1.5, card);
    value->setObjectName(QStringLiteral("counterValue"));
    value->setTextFormat(Qt::PlainText);
    col->addWidget(value);
    auto* caption = new QLabel(label, card);
    theme::setTone(caption, "muted");
    col->addWidget(caption);
    // The same stretch on every tile shares the row's width evenly between them.
    row->addWidget(card, 1);
    return value;
}

QPushButton* iconButton(const QString& icon, const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(consoleicons::icon(icon, theme::accent), text, parent);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// refresh() goes through all four counters whatever has changed, so a label that already shows the
// text is left alone.
void setTextIfChanged(QLabel* label, const QString& text)
{
    if (label->text() != text)
        label->setText(text);
}

}  // namespace

// Adds up the delegate's size hints and fixes the widget to the sum: rows of 90, 120 and 90 pixels
// give 300, an empty model gives 0. It has to run again whenever the rows or the width change.
void FittedListView::fitToRows()
{
    int height = 0;
    QStyleOptionViewItem option;
    // Hands the delegate the view's own font and style settings, so that the rows are measured
    // with what they are painted with.
    initViewItemOption(&option);
    for (int row = 0; row < model()->rowCount(); ++row)
        height += itemDelegate()->sizeHint(option, model()->index(row, 0)).height();
    // Setting the height can deliver a resize event at once and come back here through
    // resizeEvent(). The height is equal by then, which ends the recursion.
    if (this->height() != height)
        setFixedHeight(height);
    // The width these heights are valid for. resizeEvent() compares against it, so a change of
    // height alone measures nothing.
    m_fittedWidth = viewport()->width();
}

// The remembered width starts at -1, so the first resize event to arrive before any fitting always
// measures.
void FittedListView::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    // Rows wrap their chips: a new width may change their heights.
    if (viewport()->width() != m_fittedWidth) {
        // fitToRows() sets only the outer height. The positions of the items inside were computed
        // for the old width and need a layout of their own.
        scheduleDelayedItemsLayout();
        fitToRows();
    }
}

// Creates every widget that refresh() writes to, then calls it at the end for the first contents.
// The order in which things are added to column() is their order on the page.
ResourcesPage::ResourcesPage(FrameState& state, QWidget* parent)
    : ScrollingPage(state, parent), m_resources(resourceAdmin(state.services))
{
    setObjectName(QStringLiteral("resourcesPage"));
    QWidget* inner = columnWidget();
    auto* head = new QVBoxLayout;
    head->setSpacing(8);
    head->addWidget(new Label(QStringLiteral("LOCAL ADMIN CONSOLE"), inner));
    auto* title = boldLabel(QStringLiteral("管理后台"), 1.8, inner);
    title->setObjectName(QStringLiteral("pageTitle"));
    head->addWidget(title);
    auto* text = new QLabel(QStringLiteral("一份资源管理多个平台名称；文件只维护一次，购买权益自动共用。"), inner);
    text->setWordWrap(true);
    theme::setTone(text, "muted");
    head->addWidget(text);
    column()->addLayout(head);

    auto* paymentRow = new QHBoxLayout;
    m_payment = iconButton(QStringLiteral("open_in_new"), QStringLiteral("打开易支付管理后台"), inner);
    m_payment->setObjectName(QStringLiteral("paymentConsole"));
    paymentRow->addWidget(m_payment);
    paymentRow->addStretch(1);
    column()->addLayout(paymentRow);
    connect(m_payment, &QPushButton::clicked, this, [this] {
        if (!openPaymentConsole())
            m_state.showMessage(QStringLiteral("无法启动默认浏览器。"));
    });

    auto* counters = new QHBoxLayout;
    counters->setSpacing(12);
    // The order here fixes what each index of m_counters means; refresh() and counter() address
    // the tiles by number, so a label moved here must be moved there too.
    const QString labels[] = {QStringLiteral("来源平台"), QStringLiteral("上架平台入口"), QStringLiteral("已激活订单"),
                              QStringLiteral("待处理工单")};
    for (int i = 0; i < 4; ++i)
        m_counters[i] = counterTile(labels[i], inner, counters);
    column()->addLayout(counters);

    column()->addWidget(
        pageHeader(QStringLiteral("平台管理"), QStringLiteral("商品表单会列出以下平台"), nullptr, inner));
    m_sourceChips = new QWidget(inner);
    m_sourceChips->setObjectName(QStringLiteral("sourceChips"));
    m_sourceFlow = new FlowLayout(m_sourceChips, 8, 8);
    m_sourceFlow->setContentsMargins(0, 0, 0, 0);
    column()->addWidget(m_sourceChips);

    auto* resourceHead = new QHBoxLayout;
    resourceHead->setSpacing(8);
    resourceHead->addWidget(boldLabel(QStringLiteral("资源上架与下架"), 1.5, inner), 1);
    auto* addSource = iconButton(QStringLiteral("add"), QStringLiteral("新增平台"), inner);
    addSource->setObjectName(QStringLiteral("newSource"));
    auto* newPack = iconButton(QStringLiteral("add_box"), QStringLiteral("新建资源包"), inner);
    newPack->setObjectName(QStringLiteral("newPack"));
    m_categories = iconButton(QStringLiteral("category"), QStringLiteral("批量设置分区"), inner);
    m_categories->setObjectName(QStringLiteral("manageCategories"));
    resourceHead->addWidget(addSource);
    resourceHead->addWidget(newPack);
    resourceHead->addWidget(m_categories);
    column()->addLayout(resourceHead);
    connect(addSource, &QPushButton::clicked, this, [this] { newSource(m_state, m_resources); });
    // A null pack opens the editor with nothing to start from. trigger() calls the same editor
    // with a row's pack for editing and copying.
    connect(newPack, &QPushButton::clicked, this, [this] { m_state.actions().openResourceEditor(nullptr, false); });
    connect(m_categories, &QPushButton::clicked, this, [this] { manageResourceCategories(m_state, m_resources); });

    m_model = new ResourceListModel(this);
    m_list = new FittedListView(inner);
    m_list->setObjectName(QStringLiteral("resourceList"));
    m_list->setAccessibleName(QStringLiteral("资源上架与下架"));
    m_list->setModel(m_model);
    auto* delegate = new ResourceRowDelegate(m_list);
    m_list->setItemDelegate(delegate);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setFrameShape(QFrame::NoFrame);
    // Rows are never selected, yet the list takes focus: the keyboard menu works on the current
    // row, which needs no selection.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::StrongFocus);
    // The list is as tall as its rows and moves with the page. A bar of its own would also narrow
    // the viewport and so change how the chips wrap.
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->viewport()->setAutoFillBackground(false);
    column()->addWidget(m_list);
    // The returned task is dropped on purpose: a QCoro task starts at once and runs to its end
    // without an owner.
    connect(delegate, &ResourceRowDelegate::triggered, this,
            [this](int row, ResourceAction action, int entry) { trigger(row, action, entry); });
    // Connected before the refresh() below, so that signals from the first filling of the model
    // already size the list.
    connect(m_model, &QAbstractItemModel::modelReset, m_list, &FittedListView::fitToRows);
    connect(m_model, &QAbstractItemModel::dataChanged, m_list, &FittedListView::fitToRows);

    AdminTickets& desk = adminTickets(state.services);
    m_tickets = state.actions().createTicketDesk(inner);
    // Without a desk the section and its spacing are left out, and ticketDesk() returns null.
    if (m_tickets) {
        column()->addSpacing(8);
        column()->addWidget(m_tickets);
    }
    column()->addStretch(1);
    // The desk is no service the frame knows: its counter follows it here.
    connect(&desk, &AdminTickets::changed, this, &ResourcesPage::refresh);
    // Has to come last, since it uses the counters, the chip area, the category button and the
    // model created above.
    refresh();
}

Changes ResourcesPage::shows() const
{
    return Change::Catalog | Change::Texts | Change::Tickets | Change::Admin;
}

// Recomputes everything from the services and keeps no running totals, so it may be called at any
// time and any number of times.
void ResourcesPage::refresh()
{
    const Catalog& catalog = m_state.services.catalog;
    // Counts packs, not resources: a resource with three published platform entries adds 3.
    int published = 0;
    for (const auto& p : catalog.packs())
        published += p->published ? 1 : 0;
    setTextIfChanged(m_counters[0], QString::number(catalog.sources().size()));
    setTextIfChanged(m_counters[1], QString::number(published));
    // No order is ever activated on this station: the count stays 0.
    setTextIfChanged(m_counters[2], QStringLiteral("0"));
    QString waiting;
    if (isCloudMode(currentClientConfig())) {
        // In cloud mode the count can be unknown. It then shows as a dash, so that it isn't
        // mistaken for zero waiting tickets.
        const std::optional<int> open = adminTickets(m_state.services).openCount();
        waiting = open ? QString::number(*open) : QStringLiteral("—");
    } else {
        waiting = QString::number(m_state.services.tickets.localTickets().size());
    }
    setTextIfChanged(m_counters[3], waiting);

    rebuildSources();
    m_categories->setEnabled(!catalog.packs().empty());
    m_model->setRows(resourceRowViews(catalog, m_state.services.texts));
}

// A handful of sources: a chip each, rebuilt only when what they show changed.
void ResourcesPage::rebuildSources()
{
    const Catalog& catalog = m_state.services.catalog;
    std::vector<Source> sources;
    std::vector<int> counts;
    for (const auto& s : catalog.sources()) {
        // Copied by value, so that the comparison with the next refresh doesn't depend on objects
        // the catalog may have replaced. counts runs parallel: counts[i] belongs to sources[i].
        sources.push_back(*s);
        counts.push_back(catalog.sourcePackCount(*s));
    }
    // Both lists matter because a chip shows name and count: a source going from 4 packs to 5
    // leaves the sources equal but needs a new chip text.
    if (sources == m_shownSources && counts == m_shownCounts)
        return;
    m_shownSources = sources;
    m_shownCounts = counts;
    dropRowsLater(m_sourceFlow);
    for (size_t i = 0; i < sources.size(); ++i) {
        // The two click handlers below capture this copy, which stays valid when m_shownSources is
        // overwritten later.
        const Source source = sources[i];
        auto* holder = new QWidget(m_sourceChips);
        holder->setObjectName(QStringLiteral("sourceChip"));
        auto* row = new QHBoxLayout(holder);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(2);
        auto* chip = new Chip(sourceChipText(source.name, counts[i]), holder);
        chip->setObjectName(QStringLiteral("sourceChipLabel"));
        chip->setCursor(Qt::PointingHandCursor);
        row->addWidget(chip);
        auto* remove = new QToolButton(holder);
        remove->setObjectName(QStringLiteral("deleteSource"));
        remove->setIcon(consoleicons::icon(QStringLiteral("delete"), theme::muted, 16));
        remove->setToolTip(QStringLiteral("删除平台"));
        remove->setAccessibleName(QStringLiteral("删除平台 ") + source.name);
        remove->setAutoRaise(true);
        remove->setCursor(Qt::PointingHandCursor);
        row->addWidget(remove);
        connect(chip, &Chip::clicked, this, [this, source] { editSource(m_state, m_resources, source); });
        connect(remove, &QToolButton::clicked, this,
                [this, source] { confirmDeleteSource(m_state, m_resources, source); });
        m_sourceFlow->addWidget(holder);
    }
}

// Each toggle sends the opposite of what the row showed when it was pressed; nothing is changed
// locally first.
QCoro::Task<void> ResourcesPage::trigger(int row, ResourceAction action, int entry)
{
    // The row number comes from outside and may no longer exist in the model. Such a press is
    // ignored.
    if (row < 0 || row >= m_model->rowCount())
        co_return;
    // Held by value: a refresh() during one of the waits below may replace the model's rows.
    const ResourceRowView view = m_model->row(row);
    switch (action) {
    case ResourceAction::Entry: {
        // Catches the default of -1 as well as an index past the end. The sign is tested first
        // because the cast would turn -1 into a huge number.
        if (entry < 0 || size_t(entry) >= view.entries.size())
            co_return;
        Json changes = Json::object();
        // pack_id limits the change to one platform entry. The changes for the whole resource
        // below carry no pack_id and rely on the key alone.
        changes["pack_id"] = ss(view.entries[size_t(entry)].packId);
        changes["pinned"] = !view.entries[size_t(entry)].pinned;
        co_await changeState(view.key, std::move(changes));
        break;
    }
    case ResourceAction::PinAll: {
        Json changes = Json::object();
        // With allPinned false the press sends pinned=true, and only a row with allPinned set is
        // sent false.
        changes["pinned"] = !view.allPinned;
        co_await changeState(view.key, std::move(changes));
        break;
    }
    case ResourceAction::PublishAll: {
        Json changes = Json::object();
        // Tests anyPublished, not an "all" flag: a row with it set is sent published=false, so a
        // partly published resource is taken down by the first press and published by the second.
        changes["published"] = !view.anyPublished;
        co_await changeState(view.key, std::move(changes));
        break;
    }
    // Edit and Copy open the same pack; the last argument tells the editor to make a copy.
    case ResourceAction::Edit: m_state.actions().openResourceEditor(view.first, false); break;
    case ResourceAction::Copy: m_state.actions().openResourceEditor(view.first, true); break;
    case ResourceAction::Delete: co_await deleteResource(view.key); break;
    case ResourceAction::None: break;
    }
}

// Key and changes are taken by value, since the coroutine goes on after the caller's own variables
// may be gone.
QCoro::Task<void> ResourcesPage::changeState(QString key, Json changes)
{
    // Both are fetched before the wait. After it the page may have been destroyed, so no member is
    // touched from there on.
    QPointer<FrameState> state(&m_state);
    ResourceAdmin& resources = m_resources;
    try {
        co_await resources.resourceState(key, std::move(changes));
    } catch (const std::exception& error) {
        if (state)
            state->showMessage(saveFailedText(error));
    }
}

QCoro::Task<void> ResourcesPage::deleteResource(QString key)
{
    // The dialog below needs the frame's view as its parent, so a frame that isn't shown ends this
    // here.
    if (!m_state.shown())
        co_return;
    // Taken before the dialog opens, because the page may disappear while the question is still
    // unanswered.
    QPointer<FrameState> state(&m_state);
    ResourceAdmin& resources = m_resources;
    const bool confirmed =
        co_await confirmDialog(m_state.view()->window(), QStringLiteral("删除这份资源？"),
                               QStringLiteral("所有平台入口将一起下架；已购权益和历史记录保留，不删除网盘原文件。"));
    if (!confirmed)
        co_return;
    try {
        co_await resources.deleteResource(key);
    } catch (const std::exception& error) {
        if (state)
            state->showMessage(errorText(error));
    }
}

Page* createResourcesPage(FrameState& state, QWidget* parent)
{
    return new ResourcesPage(state, parent);
}

}  // namespace kestrel
