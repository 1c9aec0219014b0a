/*
 * Lists the users' tickets as painted cards and lets the administrator open or delete one by mouse
 * or keyboard. Data flows one way: the desk emits changed(), refresh() copies its tickets into the
 * model, and the delegate paints from the model. The card's buttons are not widgets; painting,
 * clicks and tooltips work out the same rectangles from the row's rectangle, so these must stay in
 * agreement. Clicks arrive as triggered(row, action) and keys through an event filter, and both
 * end in openTicket() or deleteTicket(). Neither edits the model: the list on screen changes only
 * through refresh().
 */
#include "tickets/pages/admin_ticket_panel.h"
#include "model/errors.h"
#include "shell/frame/dialogs.h"
#include "shell/frame/frame_state.h"
#include "tickets/admin_tickets.h"
#include "tickets/pages/admin_ticket_dialog.h"
#include "tickets/pages/ticket_style.h"
#include "tickets/ticket_texts.h"
#include "widgets/shared_views.h"
#include "widgets/theme.h"
#include "widgets/visibility.h"

#include <QBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QToolTip>

namespace kestrel {

namespace {
const QColor kDeleteRed = QColor::fromRgba(0xFF8D3041);
constexpr int kButtonHeight = 32;

// Shared by painting and hit testing, because the label's length sets the width of the open
// button.
QString openText(const RemoteTicket& ticket)
{
    return ticket.answered() ? QStringLiteral("查看回复") : QStringLiteral("处理并回复");
}
}  // namespace

int AdminTicketModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is a ticket row, and those have no children.
    return parent.isValid() ? 0 : int(m_tickets.size());
}

QVariant AdminTicketModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_tickets.size()))
        return {};
    const RemoteTicket& t = m_tickets[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    // The delegate paints the card itself, so this joined text is what a screen reader gets for
    // the row.
    case Qt::AccessibleTextRole: return adminTicketTitle(t) + QStringLiteral("，") + ticketLine(t);
    case IdRole: return t.id;
    default: return {};
    }
}

// Disturbs the view as little as it can. The same ids in the same order update only the rows that
// differ; an added, removed or moved ticket resets the model, which also loses the view's current
// row. Going from ids 7, 5 to 9, 7, 5 resets, while a change inside ticket 5 alone signals just
// row 1.
void AdminTicketModel::setTickets(const std::vector<RemoteTicket>& tickets)
{
    // The sizes must be compared first: this form of std::equal reads as many elements from
    // m_tickets as tickets has.
    const bool sameIds = tickets.size() == m_tickets.size() &&
                         std::equal(tickets.begin(), tickets.end(), m_tickets.begin(),
                                    [](const RemoteTicket& a, const RemoteTicket& b) { return a.id == b.id; });
    if (!sameIds) {
        beginResetModel();
        m_tickets = tickets;
        endResetModel();
        return;
    }
    for (size_t i = 0; i < tickets.size(); ++i) {
        if (tickets[i] == m_tickets[i])
            continue;
        m_tickets[i] = tickets[i];
        emit dataChanged(index(int(i)), index(int(i)));
    }
}

// The rectangle is the whole row, whose last 8 pixels are the gap below the card, so the card's
// middle lies 4 pixels above the row's; hence the - 4. For a row 600 wide and 80 high at the
// origin, x is 599 - 16 - 32 = 551 and y is 39 - 16 - 4 = 19.
QRect AdminTicketDelegate::deleteButton(const QRect& rect)
{
    return QRect(rect.right() - 16 - kButtonHeight, rect.center().y() - kButtonHeight / 2 - 4, kButtonHeight,
                 kButtonHeight);
}

QRect AdminTicketDelegate::openButton(const QRect& rect, const QString& text, const QFont& font)
{
    // Left padding 12, icon 18, gap 6, the text, right padding 14: a text 60 pixels wide gives
    // 110. With the delete button at x 551, the left edge is 551 - 8 - 110 = 433. The font must be
    // the one paint() uses, or clicks would miss the drawn button.
    const int width = 12 + 18 + 6 + QFontMetrics(font).horizontalAdvance(text) + 14;
    const QRect del = deleteButton(rect);
    return QRect(del.left() - 8 - width, del.top(), width, kButtonHeight);
}

QSize AdminTicketDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return {m_view->viewport()->width(), kRowHeight};
}

void AdminTicketDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* model = qobject_cast<const AdminTicketModel*>(index.model());
    if (!model)
        return;
    const RemoteTicket& t = model->ticket(index.row());
    // Paired with restore() at the end, so that this row's pen, brush, font and render hint do not
    // leak into whatever is painted next.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The gap between cards is part of the row, which lets fitList() count the height in whole
    // rows.
    const QRect card = option.rect.adjusted(0, 0, 0, -8);
    paintCard(*painter, card, 14, theme::surface, theme::line);
    if (option.state & QStyle::State_HasFocus) {
        painter->setPen(QPen(theme::accent, 2));
        // The ring is inset by 1 pixel so that its 2-pixel pen stays within the card, and its
        // radius is 14 - 1 = 13 to follow the card's corner.
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(card).adjusted(1, 1, -1, -1), 13, 13);
    }

    const bool answered = t.answered();
    // Rendered at the device's pixel ratio, so the icon stays sharp on a scaled display.
    const QPixmap mail = ticketstyle::pixmap(answered ? QStringLiteral("drafts") : QStringLiteral("mail"),
                                             answered ? ticketstyle::teal : ticketstyle::amber, 24,
                                             painter->device()->devicePixelRatioF());
    painter->drawPixmap(card.left() + 16, card.center().y() - 12, mail);

    const QString open = openText(t);
    const QRect openRect = openButton(option.rect, open, option.font);
    const int textLeft = card.left() + 56;
    // The text may run up to 12 pixels before the open button: with that button at 433 and the
    // card at 0, 433 - 12 - 56 = 365. In a very narrow row the result could fall to zero or below,
    // so it is held at 20.
    const int textWidth = std::max(20, openRect.left() - 12 - textLeft);
    QFont bold = option.font;
    bold.setBold(true);
    painter->setFont(bold);
    painter->setPen(theme::text);
    const QFontMetrics boldMetrics(bold);
    painter->drawText(QRect(textLeft, card.top() + 12, textWidth, boldMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      boldMetrics.elidedText(adminTicketTitle(t), Qt::ElideRight, textWidth));
    painter->setFont(option.font);
    painter->setPen(theme::muted);
    const QFontMetrics metrics(option.font);
    painter->drawText(QRect(textLeft, card.top() + 16 + boldMetrics.height(), textWidth, metrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(ticketLine(t), Qt::ElideRight, textWidth));

    // Tonal: the accent at low strength behind accent text.
    painter->setPen(Qt::NoPen);
    painter->setBrush(theme::withAlpha(theme::accent, 0.16));
    painter->drawRoundedRect(openRect, kButtonHeight / 2.0, kButtonHeight / 2.0);
    painter->drawPixmap(
        openRect.left() + 12, openRect.center().y() - 9,
        ticketstyle::pixmap(QStringLiteral("forum"), theme::accent, 18, painter->device()->devicePixelRatioF()));
    painter->setPen(theme::accent);
    // 36 is the 12 + 18 + 6 of openButton(); change them together. Taking 8 off the right leaves
    // the text its own width plus 6 pixels.
    painter->drawText(openRect.adjusted(36, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter, open);

    const QRect del = deleteButton(option.rect);
    painter->setPen(Qt::NoPen);
    painter->setBrush(kDeleteRed);
    painter->drawRoundedRect(del, 10, 10);
    painter->drawPixmap(
        del.center().x() - 9, del.center().y() - 9,
        ticketstyle::pixmap(QStringLiteral("delete"), Qt::white, 18, painter->device()->devicePixelRatioF()));
    painter->restore();
}

// Turns a mouse release over one of the painted buttons into triggered(). What it does not use
// goes on to the base class.
bool AdminTicketDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                      const QModelIndex& index)
{
    const auto* tickets = qobject_cast<const AdminTicketModel*>(model);
    if (tickets && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint p = mouse->position().toPoint();
        TicketAction action = TicketAction::None;
        if (deleteButton(option.rect).contains(p))
            action = TicketAction::Delete;
        else if (openButton(option.rect, openText(tickets->ticket(index.row())), option.font).contains(p))
            action = TicketAction::Open;
        if (mouse->button() == Qt::LeftButton && action != TicketAction::None) {
            const int row = index.row();
            // Queued, so the view has finished with this event and its index before a receiver
            // opens a dialog or the model is reset. The row number is captured because a
            // QModelIndex must not be kept across such changes; the receiver checks the range
            // again.
            QMetaObject::invokeMethod(
                this, [this, row, action] { emit triggered(row, action); }, Qt::QueuedConnection);
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool AdminTicketDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                    const QModelIndex& index)
{
    if (event->type() == QEvent::ToolTip && deleteButton(option.rect).contains(event->pos())) {
        QToolTip::showText(event->globalPos(), QStringLiteral("删除工单"), view->viewport());
        return true;
    }
    // Away from the delete button an old tip is hidden, and the tooltip event still counts as
    // handled, so the base class shows none of its own.
    QToolTip::hideText();
    return event->type() == QEvent::ToolTip ? true : QStyledItemDelegate::helpEvent(event, view, option, index);
}

AdminTicketPanel::AdminTicketPanel(FrameState& state, AdminTickets& desk, QWidget* parent)
    : QWidget(parent), m_state(state), m_desk(desk)
{
    setObjectName(QStringLiteral("adminTicketPanel"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);
    auto* heading = boldLabel(QStringLiteral("工单处理"), 1.3, this);
    heading->setObjectName(QStringLiteral("ticketDeskTitle"));
    col->addWidget(heading);

    auto* row = new QHBoxLayout;
    auto* note = new QLabel(QStringLiteral("用户提交的工单会实时显示在这里。"), this);
    theme::setTone(note, "muted");
    note->setWordWrap(true);
    row->addWidget(note, 1);
    m_refresh =
        new QPushButton(ticketstyle::icon(QStringLiteral("refresh"), theme::accent), QStringLiteral("刷新工单"), this);
    m_refresh->setObjectName(QStringLiteral("refreshTickets"));
    m_refresh->setProperty("tonal", true);
    m_refresh->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_refresh);
    col->addLayout(row);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("ticketDeskStatus"));
    theme::setTone(m_status, "muted");
    col->addWidget(m_status);

    m_model = new AdminTicketModel(this);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("adminTicketList"));
    m_list->setAccessibleName(QStringLiteral("用户工单"));
    m_list->setModel(m_model);
    // setItemDelegate() does not take ownership; the list owns the delegate as its parent.
    auto* delegate = new AdminTicketDelegate(m_list);
    m_list->setItemDelegate(delegate);
    m_list->setUniformItemSizes(true);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setFrameShape(QFrame::NoFrame);
    // Rows are not selected. The current index alone tells which card has the focus ring and which
    // one the keys act on.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::StrongFocus);
    m_list->installEventFilter(this);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->viewport()->setAutoFillBackground(false);
    col->addWidget(m_list);

    connect(m_refresh, &QPushButton::clicked, this, [this] { load(); });
    connect(delegate, &AdminTicketDelegate::triggered, this, [this](int row, TicketAction action) {
        if (action == TicketAction::Open)
            openTicket(row);
        else if (action == TicketAction::Delete)
            deleteTicket(row);
    });
    connect(&m_desk, &AdminTickets::changed, this, &AdminTicketPanel::refresh);
    // Draws what the desk already holds; later lists come through changed().
    refresh();
}

// Sees the list's key presses before the list does. Return, keypad Enter and Space open the
// current ticket and Delete removes it after a confirmation; returning true keeps those keys from
// the list. Other keys, and all keys while no row is current, pass on to it.
bool AdminTicketPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_list || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent*>(event)->key();
    const QModelIndex current = m_list->currentIndex();
    if (!current.isValid())
        return false;
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
        openTicket(current.row());
        return true;
    }
    if (key == Qt::Key_Delete) {
        deleteTicket(current.row());
        return true;
    }
    return false;
}

void AdminTicketPanel::refresh()
{
    // Must come first: the list's visibility and height below are taken from the model's row
    // count.
    m_model->setTickets(m_desk.tickets());
    QString status;
    // Tells a list not loaded yet from one that loaded empty. With tickets present the text stays
    // empty, which hides the label.
    if (!m_desk.loaded())
        status = QStringLiteral("点击“刷新工单”加载用户工单。");
    else if (m_desk.tickets().empty())
        status = QStringLiteral("暂无用户工单。");
    if (m_status->text() != status)
        m_status->setText(status);
    setShown(m_status, !status.isEmpty());
    setShown(m_list, m_model->rowCount() > 0);
    fitList();
}

// The page scrolls, not the list: it is as tall as its rows.
void AdminTicketPanel::fitList()
{
    // Holds only while each row is exactly kRowHeight tall, as sizeHint() reports. No rows give a
    // height of 0.
    const int height = m_model->rowCount() * AdminTicketDelegate::kRowHeight;
    if (m_list->height() != height)
        m_list->setFixedHeight(height);
}

QCoro::Task<void> AdminTicketPanel::load()
{
    // After the wait only this local pointer is used, so the panel itself may be gone by then.
    QPointer<FrameState> state(&m_state);
    try {
        co_await m_desk.loadAdminTickets();
    } catch (const std::exception& error) {
        if (state)
            state->showMessage(adminTicketsLoadFailedText(error));
    }
}

QCoro::Task<void> AdminTicketPanel::openTicket(int row)
{
    // A queued click can arrive after the list has shrunk, so the row is checked again here.
    if (row < 0 || row >= m_model->rowCount())
        co_return;
    // The dialog takes the ticket by value, so a list that changes meanwhile does not alter the
    // open conversation.
    co_await showAdminTicketDialog(m_state, m_desk, m_model->ticket(row));
}

QCoro::Task<void> AdminTicketPanel::deleteTicket(int row)
{
    if (row < 0 || row >= m_model->rowCount() || !m_state.shown())
        co_return;
    // Copied before the confirmation: while that dialog is open the rows can move, and the same
    // number could then mean another ticket.
    const QString id = m_model->ticket(row).id;
    QPointer<FrameState> state(&m_state);
    // Desk and frame state may both go while the question is open. Past that point only locals are
    // used: without a desk nothing is deleted, and without a frame state a failure is not shown.
    QPointer<AdminTickets> desk(&m_desk);
    const bool confirmed = co_await confirmDialog(m_state.view()->window(), QStringLiteral("删除工单"),
                                                  QStringLiteral("删除后用户端也不会再显示这张工单，且无法恢复。"));
    if (!confirmed || !desk)
        co_return;
    try {
        co_await desk->deleteAdminTicket(id);
    } catch (const std::exception& error) {
        if (state)
            state->showMessage(QStringLiteral("删除工单失败：") + errorText(error));
    }
}

}  // namespace kestrel
