/*
 * A button that takes dropped files and reports their paths, leaving the choice of what is
 * acceptable to the receiver. It also keeps a "dragging" style property in step with the drag.
 */
#include "admin/editor/product_image_drop_button.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QStyle>
#include <QUrl>

namespace kestrel {

ProductImageDropButton::ProductImageDropButton(const QIcon& icon, const QString& label, QWidget* parent)
    : QPushButton(icon, label, parent)
{
    setObjectName(QStringLiteral("imageDropButton"));
    setAcceptDrops(true);
    setCursor(Qt::PointingHandCursor);
    setAutoDefault(false);
}

void ProductImageDropButton::setDragging(bool dragging)
{
    if (m_dragging == dragging)
        return;
    m_dragging = dragging;
    // Highlighted only while it would take the drop.
    setProperty("dragging", dragging && isEnabled());
    // Style sheet rules that depend on a property are evaluated again only when the widget is
    // polished anew.
    style()->unpolish(this);
    style()->polish(this);
    update();
}

void ProductImageDropButton::dragEnterEvent(QDragEnterEvent* event)
{
    if (!isEnabled() || !event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    setDragging(true);
}

void ProductImageDropButton::dragLeaveEvent(QDragLeaveEvent* event)
{
    setDragging(false);
    QPushButton::dragLeaveEvent(event);
}

void ProductImageDropButton::dropEvent(QDropEvent* event)
{
    setDragging(false);
    if (!isEnabled()) {
        event->ignore();
        return;
    }
    QStringList paths;
    // Items without a local file keep their place as empty texts, so the receiver can still count
    // them: two dropped items stay two.
    for (const QUrl& url : event->mimeData()->urls())
        paths << (url.isLocalFile() ? url.toLocalFile() : QString());
    event->acceptProposedAction();
    emit dropped(paths);
}

void ProductImageDropButton::changeEvent(QEvent* event)
{
    QPushButton::changeEvent(event);
    // A button disabled in mid-drag loses its highlight at once, not only when the pointer leaves.
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        setDragging(false);
}

}  // namespace kestrel
