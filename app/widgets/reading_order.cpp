/*
 * Walks a widget tree depth first and lists the widgets that accept Tab, sorting the children of
 * each level into lines before going down. A container's contents therefore come out before its
 * next sibling. Positions are read from the current geometry, so layouts must be up to date when
 * it is called.
 */
#include "widgets/reading_order.h"

#include <QScrollArea>
#include <QWidget>
#include <algorithm>

namespace kestrel {

namespace {

bool takesTab(const QWidget* w)
{
    // A widget with a focus proxy hands its focus on, so listing it too would make two stops of
    // one.
    return (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->isEnabled() && w->isVisible() && !w->focusProxy();
}

// Siblings in lines: a widget joins the current line while it overlaps it
// vertically; lines go top to bottom, each left to right.
QList<QWidget*> inLines(QList<QWidget*> children)
{
    std::stable_sort(children.begin(), children.end(),
                     [](const QWidget* a, const QWidget* b) { return a->geometry().top() < b->geometry().top(); });
    QList<QWidget*> ordered;
    qsizetype lineStart = 0;
    int lineBottom = 0;
    auto closeLine = [&](qsizetype end) {
        std::stable_sort(children.begin() + lineStart, children.begin() + end, [](const QWidget* a, const QWidget* b) {
            return a->geometry().left() < b->geometry().left();
        });
        for (qsizetype i = lineStart; i < end; ++i)
            ordered << children[i];
        lineStart = end;
    };
    for (qsizetype i = 0; i < children.size(); ++i) {
        const QRect g = children[i]->geometry();
        // lineBottom is the first row below the line. After a widget at rows 0 to 29 it is 30: a
        // sibling starting at 10 joins, one starting at 30 opens a new line.
        if (i > lineStart && g.top() >= lineBottom)
            closeLine(i);
        lineBottom = i == lineStart ? g.bottom() + 1 : std::max(lineBottom, g.bottom() + 1);
    }
    closeLine(children.size());
    return ordered;
}

void collect(QWidget* w, QList<QWidget*>& out)
{
    if (takesTab(w))
        out << w;
    QList<QWidget*> children;
    for (QObject* o : w->children()) {
        auto* child = qobject_cast<QWidget*>(o);
        // Child windows are separate from this one's reading order, and a hidden child takes its
        // whole subtree out.
        if (child && !child->isWindow() && !child->isHidden())
            children << child;
    }
    for (QWidget* child : inLines(children))
        collect(child, out);
}

}  // namespace

QList<QWidget*> readingOrder(QWidget* root)
{
    QList<QWidget*> out;
    if (root && !root->isHidden())
        collect(root, out);
    return out;
}

void revealInScrollAreas(QWidget* widget, QWidget* top)
{
    // Goes from the innermost area outwards and stops before `top`; a null `top` means up to the
    // root.
    for (QWidget* p = widget->parentWidget(); p && p != top; p = p->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(p))
            area->ensureWidgetVisible(widget, 0, 24);
}

}  // namespace kestrel
