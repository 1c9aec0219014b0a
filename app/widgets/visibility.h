#pragma once
// Showing and hiding without needless work: QWidget::setVisible(true) polishes
// the widget and lays out its whole subtree at once, even when the widget is
// about to be shown with its parent anyway. Frames built before the window is
// on screen call it many times; this skips every call that changes nothing.
#include <QWidget>

namespace kestrel {

inline void setShown(QWidget* widget, bool shown)
{
    if (widget->isWindow()) {
        if (widget->isVisible() != shown)
            widget->setVisible(shown);
    } else if (!shown) {
        if (!widget->isHidden())
            widget->setVisible(false);
    } else if (widget->isHidden()) {
        widget->setVisible(true);
    } else if (!widget->isVisible() && widget->parentWidget()->isVisible()) {
        // Made after its parent was shown: such a child waits for its own show.
        widget->setVisible(true);
    }
}

}  // namespace kestrel
