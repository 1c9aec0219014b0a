#include "widgets/theme.h"
#include "widgets/icons.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QStyleFactory>

namespace kestrel::theme {

QString css(const QColor& color)
{
    if (color.alpha() == 255)
        return color.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alpha());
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
    p.setColor(QPalette::Disabled, QPalette::Text, muted);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, muted);
    p.setColor(QPalette::Disabled, QPalette::WindowText, muted);
    QApplication::setPalette(p);

    QFont font = QApplication::font();
    font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Noto Sans")});
    if (font.pointSizeF() < 10)
        font.setPointSizeF(10);
    QApplication::setFont(font);
    icons::loadFont();

    qApp->setStyleSheet(QStringLiteral(R"(
QToolTip { color: %1; background: %2; border: 1px solid %3; padding: 4px; }
QLineEdit { background: %2; color: %1; border: none; border-radius: 12px; padding: 8px 12px; selection-background-color: %4; }
QPushButton { background: %2; color: %1; border: 1px solid %3; border-radius: 10px; padding: 7px 14px; }
QPushButton:hover { border-color: %4; }
QPushButton:disabled { color: %5; border-color: %3; }
QPushButton[primary="true"] { background: %4; color: %6; border: none; font-weight: bold; }
QPushButton[primary="true"]:disabled { background: %3; color: %5; }
QPushButton[flat="true"] { background: transparent; border: none; color: %4; }
QPushButton[danger="true"] { color: %7; }
QScrollArea { background: transparent; border: none; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }
QScrollBar::handle:vertical { background: %3; border-radius: 5px; min-height: 30px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
QDialog { background: %2; }
QComboBox { background: %2; color: %1; border: 1px solid %3; border-radius: 10px; padding: 6px 10px; }
QComboBox QAbstractItemView { background: %2; color: %1; selection-background-color: %3; }
)")
                          .arg(css(text), css(surface), css(line), css(accent), css(muted), css(background), css(error)));
}

}  // namespace kestrel::theme
