#pragma once
// Keyboard order by what the eye reads: the widgets that take Tab under a
// root, line by line from the top and left to right within a line, each
// container's widgets kept together. It follows the screen, so widgets that
// are created late or reused for other rows still come where they are shown.
#include <QList>

class QWidget;

namespace kestrel {

QList<QWidget*> readingOrder(QWidget* root);

// Scrolls every scroll area between `widget` and `top` so the widget shows.
void revealInScrollAreas(QWidget* widget, QWidget* top);

}  // namespace kestrel
