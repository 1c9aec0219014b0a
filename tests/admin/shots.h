#pragma once
// Pictures of views for looking at them by eye (widget tests only).
#include <QDir>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace kestrel::test {

// With KESTREL_SHOTS set to a folder, saves a picture of `widget` there as
// `name`.png (for looking at a page by eye; tests never compare pictures).
inline void shoot(QWidget* widget, const QString& name)
{
    const QString folder = qEnvironmentVariable("KESTREL_SHOTS");
    if (folder.isEmpty() || !widget)
        return;
    QDir().mkpath(folder);
    widget->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

}  // namespace kestrel::test
