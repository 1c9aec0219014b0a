/*
 * Builds the headings, dialog frames and text lines that the account screens share, and chooses
 * icon names the font can draw. The helpers keep no widget themselves: each one is created under
 * the given parent, and callers hold the returned pointers to fill in texts later.
 */
#include "account/pages/account_views.h"
#include "widgets/icons.h"
#include "widgets/shared_views.h"
#include "widgets/theme.h"

#include <QBoxLayout>
#include <QDialog>
#include <QLabel>

namespace kestrel {

QString iconOr(const QString& name, const QString& fallback)
{
    // A name whose glyph equals that of "info" is taken as lacking. Asking for "info" itself
    // therefore gives the fallback as well.
    static const QChar unknown = icons::glyph(QStringLiteral("info"));
    return icons::glyph(name) == unknown ? fallback : name;
}

// The title and description start empty for the page's refresh to fill. Without withDescription
// the description stays null, so callers must not use it then.
PageHeading addPageHeading(QVBoxLayout* column, QWidget* parent, const QString& caption, bool withDescription)
{
    PageHeading heading;
    auto* head = new QVBoxLayout;
    head->setSpacing(8);
    head->addWidget(new Label(caption, parent));
    heading.title = boldLabel(QString(), 1.8, parent);
    heading.title->setObjectName(QStringLiteral("pageTitle"));
    head->addWidget(heading.title);
    if (withDescription) {
        heading.description = new QLabel(parent);
        heading.description->setObjectName(QStringLiteral("pageDescription"));
        heading.description->setWordWrap(true);
        theme::setTone(heading.description, "muted");
        head->addWidget(heading.description);
    }
    column->addLayout(head);
    return heading;
}

void setTextIfChanged(QLabel* label, const QString& text)
{
    // Spares the label needless updates, as refresh() runs often with the same texts.
    if (label->text() != text)
        label->setText(text);
}

QVBoxLayout* dialogColumn(QDialog* dialog, const QString& objectName, const QString& title)
{
    constexpr int kContentWidth = 390, kMargin = 24;
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    // The margins are added on both sides, 390 + 2 * 24 = 438, so the content keeps its full 390.
    dialog->setFixedWidth(kContentWidth + 2 * kMargin);
    auto* col = new QVBoxLayout(dialog);
    col->setContentsMargins(kMargin, 22, kMargin, 20);
    col->setSpacing(12);
    auto* heading = boldLabel(title, 1.3, dialog);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    col->addWidget(heading);
    return col;
}

QLabel* itemLine(const QString& text, const QString& objectName, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    // Item names are shown literally, even if they contain markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // Works on a copy of the label's font, so that only the weight changes and family and size
    // stay.
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

}  // namespace kestrel
