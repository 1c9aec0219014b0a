#pragma once
// Small pieces both account screens share.
#include <QString>

class QDialog;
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

// The frame of the order and payment dialogs: name, window title, their one
// width, the column and its bold heading ("dialogTitle"); returns the column.
QVBoxLayout* dialogColumn(QDialog* dialog, const QString& objectName, const QString& title);

// A bold line of plain text that wraps: the item or order a dialog is about.
QLabel* itemLine(const QString& text, const QString& objectName, QWidget* parent);

}  // namespace kestrel
