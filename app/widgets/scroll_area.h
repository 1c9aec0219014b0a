#pragma once
// The app's scroll area. Qt 6.4 reads a scroll area's accessible children as
// "the viewport and the scroll bars that are shown" and indexes that list
// without a bounds check, so an assistive client that asks for child n after
// a scroll bar was hidden (the content got shorter) reads past the list and
// hands a garbage pointer on. This class is read with the plain widget
// interface instead: every child widget, shown or not, a count that does not
// move with the scroll bars, and indexes checked. See a11y::install().
#include <QScrollArea>

namespace kestrel {

class ScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit ScrollArea(QWidget* parent = nullptr);
};

}  // namespace kestrel
