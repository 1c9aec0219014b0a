/*
 * Gives the scroll area its accessible role on construction.
 */
#include "widgets/scroll_area.h"
#include "widgets/accessibility.h"

namespace kestrel {

ScrollArea::ScrollArea(QWidget* parent) : QScrollArea(parent)
{
    a11y::setRole(this, QAccessible::Client);
}

}  // namespace kestrel
