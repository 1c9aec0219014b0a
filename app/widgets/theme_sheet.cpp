// The application style sheet. Colours are written as {name} and filled in from
// the theme, so the rules read as what they mean.
#include "widgets/theme.h"

#include <utility>

namespace kestrel::theme {

namespace {

// Controls everywhere.
constexpr auto kControls = R"(
QToolTip { color: {text}; background: {surface}; border: 1px solid {line}; padding: 4px; }
QLineEdit { background: {surface}; color: {text}; border: none; border-radius: 12px; padding: 8px 12px; selection-background-color: {accent}; }
QPushButton { background: {surface}; color: {text}; border: 1px solid {line}; border-radius: 10px; padding: 7px 14px; }
QPushButton:hover { border-color: {accent}; }
QPushButton:disabled { color: {muted}; border-color: {line}; }
QPushButton[primary="true"] { background: {accent}; color: {background}; border: none; font-weight: bold; }
QPushButton[primary="true"]:disabled { background: {line}; color: {muted}; }
QPushButton[flat="true"] { background: transparent; border: none; color: {accent}; }
QPushButton[danger="true"] { color: {error}; }
QPushButton:focus { border: 2px solid {accent}; padding: 6px 13px; }
QPushButton[primary="true"]:focus { border: 2px solid {text}; padding: 5px 12px; }
QPushButton[flat="true"]:focus { border: 2px solid {accent}; padding: 5px 12px; }
QToolButton { background: transparent; border: 2px solid transparent; border-radius: 8px; }
QToolButton:hover { background: rgba(255,255,255,18); }
QToolButton:focus { border-color: {accent}; }
QLineEdit:focus { border: 2px solid {accent}; padding: 6px 10px; }
QComboBox:focus { border: 2px solid {accent}; padding: 5px 9px; }
QScrollArea { background: transparent; border: none; }
QScrollArea[plain="true"], QScrollArea[plain="true"] > QWidget, QScrollArea[plain="true"] > QWidget > QWidget { background: transparent; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }
QScrollBar::handle:vertical { background: {line}; border-radius: 5px; min-height: 30px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
QDialog { background: {surface}; }
QComboBox { background: {surface}; color: {text}; border: 1px solid {line}; border-radius: 10px; padding: 6px 10px; }
QComboBox QAbstractItemView { background: {surface}; color: {text}; selection-background-color: {line}; }
)";

// Texts by tone, and the raised cards.
constexpr auto kTexts = R"(
QLabel[tone="muted"] { color: {muted}; }
QLabel[tone="small"] { color: {muted}; font-size: 12px; }
QLabel[tone="caption"] { color: {muted}; font-size: 10px; letter-spacing: 1px; }
QLabel[tone="captionSmall"] { color: {muted}; font-size: 9px; letter-spacing: 1px; }
QLabel[tone="hint"] { color: {muted}; font-size: 9pt; }
QLabel[tone="accent"] { color: {accent}; }
QLabel[tone="accentBold"] { color: {accent}; font-weight: bold; }
QLabel[tone="error"] { color: {error}; padding-top: 6px; }
QLabel[tone="soft"] { color: #C9CDDA; background: transparent; }
QLabel[tone="plain"] { color: {text}; background: transparent; }
QLabel[tone="smallText"] { font-size: 12px; }
*[card="18"] { background: {surface}; border: 1px solid {line}; border-radius: 18px; }
*[card="16"] { background: {surface}; border: 1px solid {line}; border-radius: 16px; }
)";

// The frame: navigation, bars, snack bar and the barrier behind dialogs.
constexpr auto kFrame = R"(
#vaultApp { background: {background}; }
#snackBar { background: #1E2538; color: {text}; border: 1px solid {line}; border-radius: 10px; padding: 12px 18px; }
#dialogBarrier { background: rgba(0,0,0,140); }
#sideNav { background: #0C0F1C; border-right: 1px solid {line}; }
#sideNav QPushButton { text-align: left; border: none; border-radius: 10px; padding: 9px 10px; background: transparent; color: {text}; font-weight: normal; }
#sideNav QPushButton[navLevel="1"] { padding-left: 28px; }
#sideNav QPushButton:hover { background: {accentHover}; }
#sideNav QPushButton[navSelected="true"] { background: {accentSelected}; color: {accent}; font-weight: bold; }
#bottomBar { background: #0C0F1C; border-top: 1px solid {line}; }
#bottomBar QToolButton { color: {muted}; font-size: 11px; border: 2px solid transparent; border-radius: 10px; padding: 2px; }
#bottomBar QToolButton[navSelected="true"] { color: {accent}; font-weight: bold; }
#bottomBar QToolButton:focus { border-color: {accent}; }
#sideNav QPushButton:focus { border: 2px solid {accent}; padding: 7px 8px; }
#sideNav QPushButton[navLevel="1"]:focus { padding-left: 26px; }
#searchField[compact="true"] { padding: 5px 10px; }
)";

// Catalogue views: the sort box, the gallery's arrows and badge, platform rows.
constexpr auto kCatalog = R"(
#sortBox { padding: 6px 30px 6px 12px; border-radius: 15px; }
#sortBox::drop-down { border: none; width: 26px; }
#sortBox::down-arrow { image: none; }
QToolButton[galleryArrow="large"], QToolButton[galleryArrow="small"] { background: rgba(0,0,0,130); border: none; }
QToolButton[galleryArrow="large"] { border-radius: 17px; }
QToolButton[galleryArrow="small"] { border-radius: 12px; }
QToolButton[galleryArrow="large"]:hover, QToolButton[galleryArrow="small"]:hover { background: rgba(0,0,0,180); }
QToolButton[galleryArrow="large"]:disabled, QToolButton[galleryArrow="small"]:disabled { background: rgba(0,0,0,60); }
QToolButton[galleryArrow="large"]:focus, QToolButton[galleryArrow="small"]:focus { border: 2px solid white; }
#galleryBadge { color: white; background: rgba(0,0,0,150); border-radius: 10px; padding: 2px 9px; }
#platformRow { background: {raised}; border-radius: 12px; }
)";

// Dialogs with a frame line, their inputs and progress; plan cards; the ticket form.
constexpr auto kDialogs = R"(
#loginDialog, #orderDialog, #paymentDialog, #updateDialog, #publishUpdateDialog { border: 1px solid {line}; }
#loginDialog QLineEdit { background: {background}; border: 1px solid {line}; border-radius: 10px; padding: 8px 12px; lineedit-password-character: 8226; }
#loginDialog QLineEdit:focus { border-color: {accent}; }
#publishUpdateDialog QLineEdit, #publishUpdateDialog QPlainTextEdit { background: {background}; color: {text}; border: 1px solid {line}; border-radius: 10px; padding: 6px 10px; }
#publishUpdateDialog QLineEdit:focus, #publishUpdateDialog QPlainTextEdit:focus { border-color: {accent}; }
#updateDialog QProgressBar { background: {line}; border: none; border-radius: 3px; max-height: 6px; }
#updateDialog QProgressBar::chunk { background: {accent}; border-radius: 3px; }
#planCard { background: {surface}; border: 1px solid {line}; border-radius: 18px; }
#planCard[permanent="true"] { border: 2px solid {accent}; }
#ticketPanel QLineEdit, #ticketPanel QPlainTextEdit { background: {background}; color: {text}; border: 1px solid {line}; border-radius: 10px; padding: 6px 10px; }
#ticketPanel QLineEdit:focus, #ticketPanel QPlainTextEdit:focus { border-color: {accent}; }
#newSourceDialog, #editSourceDialog, #deleteSourceDialog, #categoryDialog, #adminTicketDialog { border: 1px solid {line}; }
#newSourceDialog QLineEdit, #editSourceDialog QLineEdit, #adminTicketDialog QPlainTextEdit { background: {background}; color: {text}; border: 1px solid {line}; border-radius: 10px; padding: 6px 10px; }
#newSourceDialog QLineEdit:focus, #editSourceDialog QLineEdit:focus, #adminTicketDialog QPlainTextEdit:focus { border-color: {accent}; }
#categoryDialog QListWidget { background: {background}; color: {text}; border: 1px solid {line}; border-radius: 10px; padding: 4px; }
#categoryDialog QListWidget::indicator { width: 16px; height: 16px; border: 1px solid {muted}; border-radius: 4px; background: {surface}; }
#categoryDialog QListWidget::indicator:checked { background: {accent}; border-color: {accent}; }
#categoryDialog QComboBox { background: {background}; color: {text}; border: 1px solid {line}; border-radius: 10px; padding: 6px 10px; }
#adminTicketDialog #divider { color: {line}; }
QPushButton[tonal="true"] { background: {accentSelected}; color: {accent}; border: none; }
QPushButton[tonal="true"]:hover { background: {accentTonalHover}; }
#sourceChip QToolButton { border: none; border-radius: 8px; padding: 2px; }
#sourceChip QToolButton:hover { background: {accentHover}; }
)";

}  // namespace

// Builds the sheet in two passes: the five raw strings are joined into one text, then each {name}
// in it is replaced by the css() form of its colour. applyApplicationTheme hands the result to
// qApp, and widgets match its rules by type, by object name or by properties such as those of
// setTone and setCard. Nothing is cached, so each call repeats the joining and the replacing over
// the full text. A rule that uses a new {name} needs a row in the table below as well; without one
// the braces stay in the text and the style sheet parser meets them where it expects a value.
QString applicationStyleSheet()
{
    // The order of the sections is part of the result. When two rules of equal weight set the same
    // thing, the later one wins, so the general controls come first. A button with both
    // danger="true" and tonal="true", for instance, gets the accent text of kDialogs and not the
    // error text of kControls, because both selectors consist of one type and one property. A rule
    // with an object name, such as #sideNav QPushButton, outweighs the plain QPushButton rules
    // wherever it stands. Each raw string starts and ends with a line break, so no rule runs into
    // the next section.
    QString sheet = QString::fromUtf8(kControls) + QString::fromUtf8(kTexts) + QString::fromUtf8(kFrame) +
                    QString::fromUtf8(kCatalog) + QString::fromUtf8(kDialogs);
    // The names keep both braces, so {accent} cannot match inside {accentHover} and the rows may
    // stand in any order. The braces that open a rule are followed by a space and are never taken
    // for a name. Opaque colours come out as #rrggbb, {accent} as #77f7e6. Those from withAlpha
    // become rgba with an alpha from 0 to 255: 0.08 gives 20, so {accentHover} is
    // rgba(119,247,230,20), and 0.2 gives 51. {raised} first brightens surface by 40 %, which
    // takes its blue from 40 to about 56, and is then made 60 % opaque.
    const std::pair<const char*, QColor> colours[] = {
        {"{text}", text},
        {"{muted}", muted},
        {"{accent}", accent},
        {"{accentHover}", withAlpha(accent, 0.08)},
        {"{accentSelected}", withAlpha(accent, 0.12)},
        {"{accentTonalHover}", withAlpha(accent, 0.2)},
        {"{error}", error},
        {"{background}", background},
        {"{surface}", surface},
        {"{raised}", withAlpha(surface.lighter(140), 0.6)},
        {"{line}", line},
    };
    // QString::replace changes every occurrence in place, so one row serves all rules that use the
    // colour. The inserted text holds no braces, so a later round cannot hit what an earlier one
    // put in. Colours written out in the rules, such as #1E2538 or rgba(0,0,0,140), pass through
    // untouched and do not follow a change of the constants in theme.h. The constants secondary
    // and membership have no row, so a rule cannot use them by name yet.
    for (const auto& [name, colour] : colours)
        sheet.replace(QLatin1String(name), css(colour));
    // Every name used in the five strings has a row above, so no placeholder is left at this
    // point. The text no longer refers to the theme, and a widget's state, such as hover or focus,
    // is resolved by Qt from the selectors.
    return sheet;
}

}  // namespace kestrel::theme
