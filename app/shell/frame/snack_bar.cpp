/*
 * Queues messages and shows them in turn. The running single-shot timer marks a message as
 * showing: until it ends, showMessage just queues, and its timeout hides the label and calls
 * next().
 */
#include "shell/frame/snack_bar.h"
#include "widgets/theme.h"

#include <QEvent>
#include <QTimer>

namespace kestrel {

SnackBar::SnackBar(QWidget* window) : QLabel(window), m_timer(new QTimer(this))
{
    // Messages carry game names and server texts: never read them as markup.
    setTextFormat(Qt::PlainText);
    setObjectName(QStringLiteral("snackBar"));
    setWordWrap(true);
    m_timer->setSingleShot(true);
    m_timer->setInterval(kDurationMs);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // Hidden first, because next() returns without doing anything when the queue is empty.
        hide();
        next();
    });
    window->installEventFilter(this);
    hide();
}

void SnackBar::showMessage(const QString& text)
{
    m_pending.enqueue(text);
    if (!m_timer->isActive())
        next();
}

void SnackBar::next()
{
    if (m_pending.isEmpty())
        return;
    setText(m_pending.dequeue());
    place();
    show();
    raise();
    m_timer->start();
}

void SnackBar::place()
{
    QWidget* window = parentWidget();
    // An 800 wide window gives 560 at x 120, a 500 wide one 468 at x 16.
    const int width = qMin(560, window->width() - 32);
    // The width is fixed first so that adjustSize finds the height the wrapped text needs.
    setFixedWidth(width);
    adjustSize();
    move((window->width() - width) / 2, window->height() - height() - 24);
}

bool SnackBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        place();
    return false;
}

}  // namespace kestrel
