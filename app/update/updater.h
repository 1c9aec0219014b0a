#pragma once
// Whether a newer client release is published, and where it is.
#include "core/single_flight.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

namespace kestrel {

class Updater : public QObject {
    Q_OBJECT
public:
    explicit Updater(QObject* parent = nullptr);

    const std::optional<QString>& latestVersion() const { return m_latestVersion; }
    const std::optional<QString>& releaseUrl() const { return m_releaseUrl; }
    const std::optional<QString>& releaseNotes() const { return m_releaseNotes; }
    const std::optional<QString>& releaseSha256() const { return m_releaseSha256; }  // lower-case
    bool updateMandatory() const { return m_mandatory; }
    // The latest version is newer than this client.
    bool updateAvailable() const;

    // Every failure is swallowed: the release fields keep what they had.
    QCoro::Task<void> checkForUpdate();

signals:
    void changed();

private:
    std::optional<QString> m_latestVersion;
    std::optional<QString> m_releaseUrl;
    std::optional<QString> m_releaseNotes;
    std::optional<QString> m_releaseSha256;
    bool m_mandatory = false;
    SingleFlight* m_flights;
};

}  // namespace kestrel
