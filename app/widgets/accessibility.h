#pragma once
// What assistive technology reads: names for controls that show only an icon,
// a text role for painted text, and Enter on a focused button as a click.
#include <QAccessible>
#include <QString>

class QAbstractButton;
class QWidget;

namespace kestrel::a11y {

// Installs the accessible interfaces of the app's own painted widgets and the
// Enter key for focused buttons. Idempotent; called by the app entry.
void install();

// The role a widget of the app's own classes (with Q_OBJECT) is read as, for
// painted widgets whose Qt base would read as something else (a QFrame reads
// as a window frame). Set before the widget is first shown.
void setRole(QWidget* widget, QAccessible::Role role);

// An icon-only button: the tooltip and the accessible name say the same.
void nameIconButton(QAbstractButton* button, const QString& name);

// Sets name and description only when they differ (each change is an event
// an assistive client may react to).
void describe(QWidget* widget, const QString& name, const QString& description = QString());

}  // namespace kestrel::a11y
