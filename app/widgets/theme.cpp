/*
 * Turns the theme's colours into style sheet text and installs the look of the whole application.
 * setTone and setCard only store properties, which the selectors of the application style sheet
 * match. applyApplicationTheme needs an existing QApplication.
 */
#include "widgets/theme.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QStyleFactory>
#include <QWidget>

namespace kestrel::theme {

QString css(const QColor& color)
{
    if (color.alpha() == 255)
        return color.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alpha());
}

void setTone(QWidget* label, const char* tone)
{
    // Selectors read the property when the widget is polished, so a change on a widget already
    // styled shows only after it is polished again.
    label->setProperty("tone", QString::fromLatin1(tone));
}

void setCard(QWidget* widget, int radius)
{
    widget->setProperty("card", radius);
}

QColor withAlpha(const QColor& color, double alpha)
{
    QColor c = color;
    c.setAlphaF(alpha);
    return c;
}

void applyApplicationTheme()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p;
    p.setColor(QPalette::Window, background);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, surface);
    p.setColor(QPalette::AlternateBase, background);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, surface);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, background);
    p.setColor(QPalette::ToolTipBase, surface);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, muted);
    p.setColor(QPalette::Link, accent);
    // These must follow the calls without a group, which set the role for the disabled group too.
    p.setColor(QPalette::Disabled, QPalette::Text, muted);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, muted);
    p.setColor(QPalette::Disabled, QPalette::WindowText, muted);
    QApplication::setPalette(p);

    QFont font = QApplication::font();
    font.setFamilies(
        {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Noto Sans")});
    // A font sized in pixels reports -1 here and so also becomes 10 points.
    if (font.pointSizeF() < 10)
        font.setPointSizeF(10);
    QApplication::setFont(font);

    qApp->setStyleSheet(applicationStyleSheet());
}

}  // namespace kestrel::theme
