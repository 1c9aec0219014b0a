#pragma once
// Small pieces both account screens share.
#include <QString>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace kestrel {

// A glyph name of the icon font, or `fallback` while the font table lacks it.
QString iconOr(const QString& name, const QString& fallback);

// The caption, the title and (when wanted) the description at the top of a page.
struct PageHeading {
    QLabel* title = nullptr;
    QLabel* description = nullptr;
};
PageHeading addPageHeading(QVBoxLayout* column, QWidget* parent, const QString& caption, bool withDescription);

void setTextIfChanged(QLabel* label, const QString& text);

}  // namespace kestrel
