#include "widgets/theme.h"
#include "widgets/icons.h"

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
    label->setProperty("tone", QString::fromLatin1(tone));
}

QColor withAlpha(const QColor& color, double alpha)
{
    QColor c = color;
    c.setAlphaF(alpha);
    return c;
}

namespace {
// Texts by tone, the frame's parts and the shared cards.
QString frameStyleSheet()
{
    return QStringLiteral(R"(
QLabel[tone="muted"] { color: %1; }
QLabel[tone="small"] { color: %1; font-size: 12px; }
QLabel[tone="caption"] { color: %1; font-size: 10px; letter-spacing: 1px; }
QLabel[tone="captionSmall"] { color: %1; font-size: 9px; letter-spacing: 1px; }
QLabel[tone="hint"] { color: %1; font-size: 9pt; }
QLabel[tone="accent"] { color: %2; }
QLabel[tone="accentBold"] { color: %2; font-weight: bold; }
QLabel[tone="error"] { color: %3; padding-top: 6px; }
QLabel[tone="soft"] { color: #C9CDDA; background: transparent; }
QLabel[tone="plain"] { color: %4; background: transparent; }
QLabel[tone="smallText"] { font-size: 12px; }
#vaultApp { background: %5; }
#snackBar { background: #1E2538; color: %4; border: 1px solid %6; border-radius: 10px; padding: 12px 18px; }
#sideNav { background: #0C0F1C; border-right: 1px solid %6; }
#sideNav QPushButton { text-align: left; border: none; border-radius: 10px; padding: 9px 10px; background: transparent; color: %4; font-weight: normal; }
#sideNav QPushButton[navLevel="1"] { padding-left: 28px; }
#sideNav QPushButton:hover { background: %7; }
#sideNav QPushButton[navSelected="true"] { background: %8; color: %2; font-weight: bold; }
#bottomBar { background: #0C0F1C; border-top: 1px solid %6; }
#bottomBar QToolButton { color: %1; font-size: 11px; border: 2px solid transparent; border-radius: 10px; padding: 2px; }
#bottomBar QToolButton[navSelected="true"] { color: %2; font-weight: bold; }
#bottomBar QToolButton:focus { border-color: %2; }
#sideNav QPushButton:focus { border: 2px solid %2; padding: 7px 8px; }
#sideNav QPushButton[navLevel="1"]:focus { padding-left: 26px; }
)")
        .arg(css(muted), css(accent), css(error), css(text), css(background), css(line), css(withAlpha(accent, 0.08)),
             css(withAlpha(accent, 0.12)));
}
}  // namespace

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
QPushButton:focus { border: 2px solid %4; padding: 6px 13px; }
QPushButton[primary="true"]:focus { border: 2px solid %1; padding: 5px 12px; }
QPushButton[flat="true"]:focus { border: 2px solid %4; padding: 5px 12px; }
QToolButton { background: transparent; border: 2px solid transparent; border-radius: 8px; }
QToolButton:hover { background: rgba(255,255,255,18); }
QToolButton:focus { border-color: %4; }
QLineEdit:focus { border: 2px solid %4; padding: 6px 10px; }
QComboBox:focus { border: 2px solid %4; padding: 5px 9px; }
QScrollArea { background: transparent; border: none; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }
QScrollBar::handle:vertical { background: %3; border-radius: 5px; min-height: 30px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
QDialog { background: %2; }
QComboBox { background: %2; color: %1; border: 1px solid %3; border-radius: 10px; padding: 6px 10px; }
QComboBox QAbstractItemView { background: %2; color: %1; selection-background-color: %3; }
)")
                          .arg(css(text), css(surface), css(line), css(accent), css(muted), css(background), css(error)) +
                      frameStyleSheet());
}

}  // namespace kestrel::theme
