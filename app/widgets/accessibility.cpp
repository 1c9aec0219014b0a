/*
 * Supplies accessible interfaces for the app's own widgets and turns Enter into a click on focused
 * buttons. install() registers a factory, which Qt asks for an object's interface, and an event
 * filter on the whole application. setRole() leaves the role as a property on the widget, and the
 * factory reads it back when Qt asks, so a role set later may come too late.
 */
#include "widgets/accessibility.h"
#include "widgets/elided_text.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QPushButton>

namespace kestrel::a11y {

namespace {

// Painted text reads as static text with what it shows, not as an empty filler.
class ElidedTextAccessible : public QAccessibleWidget {
public:
    explicit ElidedTextAccessible(ElidedText* w) : QAccessibleWidget(w, QAccessible::StaticText) {}
    QString text(QAccessible::Text t) const override
    {
        // An explicit accessible name wins over the painted text; the other kinds of text come
        // from the base class.
        if (t == QAccessible::Name) {
            if (const auto* label = qobject_cast<const ElidedText*>(object()))
                return widget()->accessibleName().isEmpty() ? label->text() : widget()->accessibleName();
        }
        return QAccessibleWidget::text(t);
    }
};

constexpr char kRoleProperty[] = "kestrelAccessibleRole";

QAccessibleInterface* factory(const QString& className, QObject* object)
{
    // Qt asks again with each base class name until an interface is found. Null therefore means
    // "not ours" and leaves the object to Qt's own interfaces.
    if (!className.startsWith(QLatin1String("kestrel::")) || !object || !object->isWidgetType())
        return nullptr;
    // This test comes before the role property, so setRole() has no effect on an ElidedText.
    if (auto* label = qobject_cast<ElidedText*>(object))
        return new ElidedTextAccessible(label);
    // Also the app's scroll areas (widgets/scroll_area.h): the plain widget
    // interface, whose children do not change with the scroll bars' visibility.
    const QVariant role = object->property(kRoleProperty);
    if (role.isValid())
        return new QAccessibleWidget(static_cast<QWidget*>(object), static_cast<QAccessible::Role>(role.toInt()));
    return nullptr;
}

// Enter and Return click the focused button, as Space does. Push buttons that
// are their dialog's default keep Qt's own handling.
class EnterClicks : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // The keypad's Enter carries KeypadModifier, so that one is masked out, while Ctrl, Shift
        // or Alt leave the key alone. Auto-repeat is refused so that holding the key gives one
        // click.
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || key->isAutoRepeat())
            return false;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        // The filter sees events of the whole application, so the target must prove to be a button
        // that can be used now.
        if (!button || !button->hasFocus() || !button->isEnabled() || !button->isVisible())
            return false;
        if (auto* push = qobject_cast<QPushButton*>(button); push && (push->autoDefault() || push->isDefault()))
            return false;
        // The click follows a moment after the button is shown pressed. Returning true keeps the
        // key from going any further.
        button->animateClick();
        return true;
    }
};

}  // namespace

void install()
{
    static bool installed = false;
    // Without an application object the flag stays false, so a later call can still install.
    if (installed || !qApp)
        return;
    installed = true;
    QAccessible::installFactory(factory);
    qApp->installEventFilter(new EnterClicks(qApp));
}

void setRole(QWidget* widget, QAccessible::Role role)
{
    widget->setProperty(kRoleProperty, static_cast<int>(role));
}

void nameIconButton(QAbstractButton* button, const QString& name)
{
    if (button->toolTip() != name)
        button->setToolTip(name);
    if (button->accessibleName() != name)
        button->setAccessibleName(name);
}

void describe(QWidget* widget, const QString& name, const QString& description)
{
    if (widget->accessibleName() != name)
        widget->setAccessibleName(name);
    if (widget->accessibleDescription() != description)
        widget->setAccessibleDescription(description);
}

}  // namespace kestrel::a11y
