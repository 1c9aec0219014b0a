/*
 * Paints each resource as a card with a title, a line of text, wrapping entry chips and a strip of
 * buttons, and turns clicks and keys on it into the triggered signal. The chips and buttons are
 * not widgets: resourceRowGeometry computes their rectangles, and size hint, painting, hover,
 * clicks and tooltips all ask it, so they agree as long as width and font agree. Mouse clicks
 * arrive through editorEvent, while hover, keyboard and context menu come through an event filter
 * on the view and its viewport. triggered is emitted through a queued call, after the current
 * event has finished.
 */
#include "admin/resources/resource_row_delegate.h"
#include "admin/resources/console_icons.h"
#include "admin/resources/resource_list_model.h"
#include "widgets/shared_views.h"
#include "widgets/theme.h"

#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <cmath>

namespace kestrel {

namespace {

constexpr int kPad = 16;
constexpr int kGap = 8;
constexpr int kChipHeight = 30;
constexpr int kIcon = 16;
// Counted in the row height but not painted, so it shows as the gap between cards.
constexpr int kRowSpacing = 10;  // below each card

QFont titleFont(const QFont& base)
{
    QFont f = base;
    f.setBold(true);
    // pointSizeF is -1 for a font sized in pixels, hence the fixed fallback. A 10 point base gives
    // 11.2.
    f.setPointSizeF(base.pointSizeF() > 0 ? base.pointSizeF() * 1.12 : 11);
    return f;
}


// Lays items of the given widths out left to right, wrapping at `right`.
std::vector<QRect> flow(const std::vector<int>& widths, int left, int right, int& y)
{
    // `y` enters as the top of the first line and leaves as the bottom of the last. With left 16,
    // right 250 and three widths of 100, the items land at x 16 and 124; the third would end at
    // 332, so it starts again at 16, 38 pixels lower.
    std::vector<QRect> out;
    int x = left;
    for (int w : widths) {
        // The x > left test keeps an item wider than the whole line from wrapping forever
        // downwards; it stays at the line start and is cut to the line width.
        if (x > left && x + w > right) {
            x = left;
            y += kChipHeight + kGap;
        }
        out.emplace_back(x, y, std::min(w, right - left), kChipHeight);
        x += w + kGap;
    }
    y += kChipHeight;
    return out;
}

}  // namespace

// Maps a point to the chip or button under it. `entry` may be null and is written only for a chip,
// so callers preset it to -1.
ResourceAction ResourceRowGeometry::hit(const QPoint& p, int* entry) const
{
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].contains(p)) {
            if (entry)
                *entry = int(i);
            return ResourceAction::Entry;
        }
    const std::pair<QRect, ResourceAction> actions[] = {{edit, ResourceAction::Edit},
                                                        {copy, ResourceAction::Copy},
                                                        {pinAll, ResourceAction::PinAll},
                                                        {publishAll, ResourceAction::PublishAll},
                                                        {remove, ResourceAction::Delete}};
    for (const auto& [rect, action] : actions)
        if (rect.contains(p))
            return action;
    return ResourceAction::None;
}

// Offers the same actions as the card, chips first and then the buttons, so the menu gives
// keyboard users what the mouse can reach.
std::vector<ResourceRowChoice> resourceRowChoices(const ResourceRowView& row)
{
    std::vector<ResourceRowChoice> choices;
    for (size_t i = 0; i < row.entries.size(); ++i)
        choices.push_back({row.entries[i].text, ResourceAction::Entry, int(i)});
    choices.push_back({QStringLiteral("资源与平台"), ResourceAction::Edit});
    choices.push_back({QStringLiteral("复制资源"), ResourceAction::Copy});
    choices.push_back({row.pinAllText, ResourceAction::PinAll});
    choices.push_back({row.publishAllText, ResourceAction::PublishAll});
    choices.push_back({QStringLiteral("删除整份资源"), ResourceAction::Delete});
    return choices;
}

// A font sized in pixels is returned unchanged, because it has no point size to scale.
QFont resourceChipFont(const QFont& base)
{
    QFont f = base;
    if (base.pointSizeF() > 0)
        f.setPointSizeF(base.pointSizeF() * 0.9);
    return f;
}

QRect chipTextRect(const QRect& chip, bool withIcon)
{
    const int x = chip.left() + 12 + (withIcon ? kIcon + 6 : 0);
    // The layout adds 12 pixels after the text, but this takes off 8, and QRect::right() is one
    // less than left plus width. A text of width w thus gets w + 3 pixels, a small reserve against
    // eliding a label that fits.
    return QRect(x, chip.top(), chip.right() - x - 8, chip.height());
}

namespace {

// Characters whose advance does not depend on their neighbours beyond kerning.
bool simpleCharacter(char16_t c)
{
    // Combining marks from 0x300 and surrogates from 0xD800 fall outside these ranges, so text
    // containing them is measured as a whole string.
    return (c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c < 0x300) || (c >= 0x3000 && c < 0x3100) ||
           (c >= 0x3400 && c < 0xA000) || (c >= 0xAC00 && c < 0xD7A4) || (c >= 0xFF01 && c < 0xFF61);
}

}  // namespace

// Holds the metrics for one base font: title and small text derive from it through the same
// functions that paint uses, so measured and drawn fonts match.
RowTextMetrics::RowTextMetrics(const QFont& base)
    : m_base(base), m_titleHeight(QFontMetrics(titleFont(base)).height()), m_small(resourceChipFont(base)), m_normal(base)
{
}

// Measures text cheaply for layouts that run again on each mouse move. Simple text is a sum of
// cached character widths; other text is shaped once and cached whole.
int RowTextMetrics::Widths::advance(const QString& text) const
{
    qreal sum = 0;
    bool simple = true;
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (!simpleCharacter(code)) {
            simple = false;
            break;
        }
        auto found = characters.constFind(code);
        if (found == characters.constEnd())
            found = characters.insert(code, metrics.horizontalAdvance(c));
        sum += *found;
    }
    // Kerning is left out of the sum, and rounding up keeps the result from falling below it.
    if (simple)
        return int(std::ceil(sum));
    if (const auto found = shaped.constFind(text); found != shaped.constEnd())
        return *found;
    // Bounded by the catalogue, but not kept forever.
    if (shaped.size() > 20000)
        shaped.clear();
    // Shaping depends on neighbouring characters here, so adding up single advances could give a
    // wrong width.
    const int width = int(std::ceil(metrics.horizontalAdvance(text)));
    shaped.insert(text, width);
    return width;
}

// Uses only the left, right and top of `rect`; the height is a result. That is why sizeHint can
// pass a rect of height 0.
ResourceRowGeometry resourceRowGeometry(const ResourceRowView& row, const QRect& rect, const RowTextMetrics& m)
{
    ResourceRowGeometry g;
    const int left = rect.left() + kPad;
    // Keeps the content at least 40 pixels wide, so a very narrow view cannot give negative
    // widths. A 400 pixel rect at 0 yields left 16 and right 383.
    const int right = std::max(left + 40, rect.right() - kPad);
    int y = rect.top() + 14;
    g.title = QRect(left, y, right - left, m.titleHeight());
    y += m.titleHeight() + 4;
    g.line = QRect(left, y, right - left, m.smallHeight());
    y += m.smallHeight() + 10;

    std::vector<int> widths;
    widths.reserve(row.entries.size());
    // Padding, icon, gap, text, padding: a text 60 pixels wide makes a chip of 106. chipTextRect
    // relies on the same 12, kIcon and 6.
    for (const auto& e : row.entries)
        widths.push_back(12 + kIcon + 6 + m.smallAdvance(e.text) + 12);
    g.entries = flow(widths, left, right, y);
    // flow moves y down one chip height even when it places nothing; this takes it back so that a
    // row without entries leaves no blank line.
    if (row.entries.empty())
        y -= kChipHeight;
    y += 10;

    const int iconButton = kChipHeight;
    // The order here must match the placed[0] to placed[4] assignments below. The widths use the
    // normal font, unlike the chips, which use the small one.
    const std::vector<int> strip = {
        12 + kIcon + 6 + m.normalAdvance(QStringLiteral("资源与平台")) + 12,
        iconButton,
        12 + kIcon + 6 + m.normalAdvance(row.pinAllText) + 12,
        12 + m.normalAdvance(row.publishAllText) + 12,
        iconButton,
    };
    const auto placed = flow(strip, left, right, y);
    g.edit = placed[0];
    g.copy = placed[1];
    g.pinAll = placed[2];
    g.publishAll = placed[3];
    g.remove = placed[4];
    y += 14;
    // Includes the gap below the card, which paint subtracts again.
    g.height = y - rect.top() + kRowSpacing;
    return g;
}

// Builds new metrics on each call, so nothing is cached between calls; the delegate itself passes
// its kept metrics instead.
ResourceRowGeometry resourceRowGeometry(const ResourceRowView& row, const QRect& rect, const QFont& font)
{
    return resourceRowGeometry(row, rect, RowTextMetrics(font));
}

ResourceRowDelegate::ResourceRowDelegate(QAbstractItemView* view)
    : QStyledItemDelegate(view), m_view(view), m_viewport(view->viewport())
{
    // Without tracking, the viewport gets move events only while a button is held, and hover would
    // not work.
    m_viewport->setMouseTracking(true);
    m_viewport->installEventFilter(this);
    // The view is filtered as well because key presses go to it, while mouse moves go to the
    // viewport.
    m_view->installEventFilter(this);
}

void ResourceRowDelegate::offerChoices(const QModelIndex& index, const QPoint& globalPos)
{
    const ResourceRowView* row = rowOf(index);
    if (!row)
        return;
    auto* menu = new QMenu(m_view);
    menu->setObjectName(QStringLiteral("resourceRowMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The list may be reloaded while the menu is open: a choice names its
    // resource and entry, and is found again (or dropped) when it is made.
    const QString key = row->key;
    for (const ResourceRowChoice& choice : resourceRowChoices(*row)) {
        QAction* item = menu->addAction(choice.text);
        const ResourceAction action = choice.action;
        // Button choices carry an empty pack id; a chip carries its own, since its index may have
        // shifted by the time it is chosen.
        const QString packId = choice.entry >= 0 ? row->entries[size_t(choice.entry)].packId : QString();
        // Passing `this` as context drops the connection if the delegate is destroyed first.
        connect(item, &QAction::triggered, this, [this, key, packId, action] {
            const auto* model = qobject_cast<const ResourceListModel*>(m_view->model());
            if (!model)
                return;
            for (int r = 0; r < model->rowCount(); ++r) {
                const ResourceRowView& now = model->row(r);
                if (now.key != key)
                    continue;
                int entry = -1;
                for (size_t e = 0; e < now.entries.size(); ++e)
                    if (now.entries[e].packId == packId)
                        entry = int(e);
                // The entry was removed while the menu was open. Actions on the whole resource
                // still go ahead, as they need no entry.
                if (action == ResourceAction::Entry && entry < 0)
                    return;
                // The receiver may reset the model: report after the menu is gone.
                QMetaObject::invokeMethod(
                    this, [this, r, action, entry] { emit triggered(r, action, entry); }, Qt::QueuedConnection);
                return;
            }
        });
    }
    // popup returns at once, unlike exec, so the event loop keeps running and a reload can happen
    // behind the menu.
    menu->popup(globalPos);
}

// The pointer leads into the model's own storage and holds only until the next setRows. An invalid
// index or another kind of model gives null, which callers treat as nothing to do.
const ResourceRowView* ResourceRowDelegate::rowOf(const QModelIndex& index) const
{
    const auto* model = qobject_cast<const ResourceListModel*>(index.model());
    if (!model || index.row() < 0 || index.row() >= model->rowCount())
        return nullptr;
    return &model->row(index.row());
}

// Keeps one set of metrics and replaces it when the font differs, so the returned reference must
// not be held across a call with another font.
const RowTextMetrics& ResourceRowDelegate::metrics(const QFont& font) const
{
    if (!m_metrics || m_metrics->base() != font)
        m_metrics = std::make_unique<RowTextMetrics>(font);
    return *m_metrics;
}

QSize ResourceRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const ResourceRowView* row = rowOf(index);
    if (!row)
        return {};
    // The height depends on how the chips wrap, so it is computed for the viewport's current
    // width.
    const int width = m_view->viewport()->width();
    const ResourceRowGeometry g = resourceRowGeometry(*row, QRect(0, 0, width, 0), metrics(option.font));
    return {width, g.height};
}

void ResourceRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const ResourceRowView* row = rowOf(index);
    if (!row)
        return;
    const ResourceRowGeometry g = resourceRowGeometry(*row, option.rect, metrics(option.font));
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Stops short of the item rect's bottom by the spacing, leaving the view's background visible
    // between cards.
    const QRect card(option.rect.left(), option.rect.top(), option.rect.width(), g.height - kRowSpacing);
    paintCard(*painter, card, 16, theme::surface, theme::line);
    if (option.state & QStyle::State_HasFocus) {
        painter->setPen(QPen(theme::accent, 2));
        painter->setBrush(Qt::NoBrush);
        // Inset by 1 with a pen 2 wide, the ring stays inside the card's edge; the radius drops
        // from 16 to 15 to follow the corner.
        painter->drawRoundedRect(QRectF(card).adjusted(1, 1, -1, -1), 15, 15);
    }

    painter->setFont(titleFont(option.font));
    painter->setPen(theme::text);
    painter->drawText(g.title, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(painter->font()).elidedText(row->title, Qt::ElideRight, g.title.width()));
    // Stays set through the chip loop below: the chips were measured in this font, and `labelled`
    // elides with whatever font the painter holds.
    painter->setFont(resourceChipFont(option.font));
    painter->setPen(theme::muted);
    painter->drawText(g.line, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(painter->font()).elidedText(row->line, Qt::ElideRight, g.line.width()));

    const bool hoverHere = index.row() == m_hoverRow;
    auto pill = [&](const QRect& r, bool hovered, const QColor& tint) {
        painter->setPen(QPen(hovered ? theme::accent : theme::withAlpha(tint, 0.35), 1));
        painter->setBrush(theme::withAlpha(tint, hovered ? 0.18 : 0.08));
        // The half pixel inset puts the 1 pixel outline on whole pixels, and a radius of half the
        // height rounds the ends fully.
        painter->drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), r.height() / 2.0, r.height() / 2.0);
    };
    auto labelled = [&](const QRect& r, const QString& icon, bool outlined, const QString& text, const QColor& color) {
        if (!icon.isEmpty())
            consoleicons::paint(*painter, QRectF(r.left() + 12, r.center().y() - kIcon / 2.0 + 0.5, kIcon, kIcon), icon,
                                color, outlined);
        painter->setPen(theme::text);
        const QRect textRect = chipTextRect(r, !icon.isEmpty());
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(painter->font()).elidedText(text, Qt::ElideRight, textRect.width()));
    };

    for (size_t i = 0; i < row->entries.size() && i < g.entries.size(); ++i) {
        const auto& e = row->entries[i];
        const bool hovered = hoverHere && m_hoverAction == ResourceAction::Entry && m_hoverEntry == int(i);
        pill(g.entries[i], hovered, e.pinned ? theme::accent : theme::muted);
        labelled(g.entries[i], QStringLiteral("push_pin"), !e.pinned, e.text, e.pinned ? theme::accent : theme::muted);
    }

    // Back to the normal font, in which the button strip was measured; with the chip font the
    // labels would not match their widths.
    painter->setFont(option.font);
    auto hovered = [&](ResourceAction a) { return hoverHere && m_hoverAction == a; };
    pill(g.edit, hovered(ResourceAction::Edit), theme::accent);
    labelled(g.edit, QStringLiteral("edit"), false, QStringLiteral("资源与平台"), theme::accent);
    pill(g.copy, hovered(ResourceAction::Copy), theme::accent);
    // Taking 7 from each side of the 30 pixel button leaves 16, the size of the icons in the other
    // buttons.
    consoleicons::paint(*painter, QRectF(g.copy).adjusted(7, 7, -7, -7), QStringLiteral("content_copy"), theme::accent);
    pill(g.pinAll, hovered(ResourceAction::PinAll), theme::accent);
    // The pin is filled once the row's allPinned flag is set and outlined before that, as on the
    // single chips.
    labelled(g.pinAll, QStringLiteral("push_pin"), !row->allPinned, row->pinAllText, theme::accent);
    pill(g.publishAll, hovered(ResourceAction::PublishAll), theme::secondary);
    labelled(g.publishAll, QString(), false, row->publishAllText, theme::secondary);
    pill(g.remove, hovered(ResourceAction::Delete), theme::error);
    consoleicons::paint(*painter, QRectF(g.remove).adjusted(7, 7, -7, -7), QStringLiteral("delete"), theme::error);
    painter->restore();
}

bool ResourceRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                      const QModelIndex& index)
{
    const ResourceRowView* row = rowOf(index);
    if (row && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const ResourceRowGeometry g = resourceRowGeometry(*row, option.rect, metrics(option.font));
        int entry = -1;
        const ResourceAction action = g.hit(mouse->position().toPoint(), &entry);
        // Other buttons and clicks beside the controls go on to the base class.
        if (mouse->button() == Qt::LeftButton && action != ResourceAction::None) {
            // The receiver may reset the model: report after this event.
            const int rowIndex = index.row();
            QMetaObject::invokeMethod(
                this, [this, rowIndex, action, entry] { emit triggered(rowIndex, action, entry); },
                Qt::QueuedConnection);
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool ResourceRowDelegate::eventFilter(QObject* watched, QEvent* event)
{
    // The guarded pointer is null once the viewport is gone, which can happen while the view is
    // being torn down and still sends events.
    if (!m_viewport)
        return QStyledItemDelegate::eventFilter(watched, event);
    if (watched == m_view && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Return, Enter, Space and Shift+F10 open the menu for the current row. Other keys return
        // false, so the view still handles arrows and paging.
        const bool opens = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
                           key->key() == Qt::Key_Space ||
                           (key->key() == Qt::Key_F10 && key->modifiers() & Qt::ShiftModifier);
        const QModelIndex current = m_view->currentIndex();
        if (!opens || !current.isValid())
            return false;
        // Scrolling first brings the row into view, so the rect read next gives the menu a visible
        // anchor.
        m_view->scrollTo(current);
        const QRect at = m_view->visualRect(current);
        offerChoices(current, m_viewport->mapToGlobal(QPoint(at.left() + kPad, at.top() + kPad)));
        return true;
    }
    if (event->type() == QEvent::ContextMenu && (watched == m_view || watched == m_viewport.data())) {
        const auto* menu = static_cast<QContextMenuEvent*>(event);
        QModelIndex index = m_view->currentIndex();
        QPoint global = menu->globalPos();
        // A menu asked for by key belongs to the current row, wherever the pointer is; one asked
        // for by mouse belongs to the row under the pointer. Over empty space that index is
        // invalid, and offerChoices then shows nothing.
        if (menu->reason() == QContextMenuEvent::Keyboard) {
            const QRect at = m_view->visualRect(index);
            global = m_viewport->mapToGlobal(QPoint(at.left() + kPad, at.top() + kPad));
        } else {
            index = m_view->indexAt(m_viewport->mapFromGlobal(menu->globalPos()));
        }
        offerChoices(index, global);
        return true;
    }
    if (watched != m_viewport.data())
        return QStyledItemDelegate::eventFilter(watched, event);
    // These defaults mean no hover. A Leave event, or a move over empty space, keeps them and so
    // clears the last highlight.
    int rowIndex = -1;
    ResourceAction action = ResourceAction::None;
    int entry = -1;
    if (event->type() == QEvent::MouseMove) {
        const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
        const QModelIndex index = m_view->indexAt(pos);
        if (const ResourceRowView* row = rowOf(index)) {
            rowIndex = index.row();
            action = resourceRowGeometry(*row, m_view->visualRect(index), metrics(m_view->font())).hit(pos, &entry);
        }
    } else if (event->type() != QEvent::Leave) {
        return false;
    }
    // Repaints only when the hovered target changes, not on each pixel of movement inside one
    // chip.
    if (m_hoverRow != rowIndex || m_hoverAction != action || m_hoverEntry != entry) {
        m_hoverRow = rowIndex;
        m_hoverAction = action;
        m_hoverEntry = entry;
        m_viewport->setCursor(action == ResourceAction::None ? Qt::ArrowCursor : Qt::PointingHandCursor);
        m_viewport->update();
    }
    // Hover only observes: the view must still receive the move for its own handling.
    return false;
}

bool ResourceRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                    const QModelIndex& index)
{
    const ResourceRowView* row = rowOf(index);
    if (!row || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const ResourceRowGeometry g = resourceRowGeometry(*row, option.rect, metrics(option.font));
    int entry = -1;
    QString tip;
    switch (g.hit(event->pos(), &entry)) {
    // hit returned Entry, so the index is set and in range: the geometry holds one rect per entry
    // of this same row.
    case ResourceAction::Entry: tip = row->entries[size_t(entry)].tip; break;
    case ResourceAction::Copy: tip = QStringLiteral("复制资源"); break;
    case ResourceAction::Delete: tip = QStringLiteral("删除整份资源"); break;
    default: break;
    }
    // Hides a tip left over from a neighbouring chip when the pointer now rests where there is
    // none.
    if (tip.isEmpty()) {
        QToolTip::hideText();
        return true;
    }
    QToolTip::showText(event->globalPos(), tip, view->viewport());
    return true;
}

}  // namespace kestrel
