/*
 * Switches labels to plain text through an event filter on the application object, which sees the
 * events of its widgets. The application owns the filter, and the filter's object name shows that
 * it is already installed.
 */
#include "widgets/plain_text_labels.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>

namespace kestrel {

namespace {
class PlainTextLabels : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Polish comes before a widget is first drawn or measured.
        if (event->type() == QEvent::Polish) {
            if (auto* label = qobject_cast<QLabel*>(watched);
                label && label->textFormat() != Qt::PlainText && !label->property("richText").toBool())
                label->setTextFormat(Qt::PlainText);
        }
        // The event is only observed: returning true would keep the widget from being polished.
        return false;
    }
};
}  // namespace

void installPlainTextLabels()
{
    const QString name = QStringLiteral("plainTextLabels");
    auto* app = QCoreApplication::instance();
    // Needs an existing application object; without one the call does nothing.
    if (!app || app->findChild<QObject*>(name, Qt::FindDirectChildrenOnly))
        return;
    auto* filter = new PlainTextLabels(app);
    filter->setObjectName(name);
    app->installEventFilter(filter);
}

}  // namespace kestrel
