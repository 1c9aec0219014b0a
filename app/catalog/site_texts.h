#pragma once
// The station's texts: the built-in table with the gateway's overrides on top.
#include "core/gateway_client.h"
#include "core/single_flight.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QObject>
#include <QString>

namespace kestrel {

class SiteTexts : public QObject {
    Q_OBJECT
public:
    explicit SiteTexts(QObject* parent = nullptr);

    // The override of `key`, else `fallback`.
    QString text(const QString& key, const QString& fallback) const;
    // The override of `key`, else its built-in text.
    QString t(const QString& key) const;
    const QMap<QString, QString>& overrides() const { return m_overrides; }
    // The heading of a pack category.
    QString categoryLabel(const QString& category) const;

    QCoro::Task<void> loadCustomTexts();
    // Puts overrides in place (tests).
    void replace(QMap<QString, QString> overrides);

signals:
    void changed();

private:
    QMap<QString, QString> m_overrides;
    ListValidator m_validator;
    SingleFlight* m_flights;
};

}  // namespace kestrel
