#pragma once
// Whether a newer client release is published, and where it is.
#include "core/single_flight.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

namespace kestrel {

// The newest release as the gateway announces it.
struct Release {
    std::optional<QString> version;
    std::optional<QString> url;
    std::optional<QString> notes;
    std::optional<QString> sha256;  // lower-case
    bool mandatory = false;
    std::optional<QString> signature;  // Base64, when the release is signed
};

class Updater : public QObject {
    Q_OBJECT
public:
    explicit Updater(QObject* parent = nullptr);

    const std::optional<QString>& latestVersion() const { return m_release.version; }
    const std::optional<QString>& releaseUrl() const { return m_release.url; }
    const std::optional<QString>& releaseNotes() const { return m_release.notes; }
    const std::optional<QString>& releaseSha256() const { return m_release.sha256; }  // lower-case
    const std::optional<QString>& releaseSignature() const { return m_release.signature; }
    bool updateMandatory() const { return m_release.mandatory; }
    // The latest version is newer than this client.
    bool updateAvailable() const;

    // Every failure is swallowed: the release fields keep what they had.
    QCoro::Task<void> checkForUpdate();
    // What the last check found.
    void apply(Release release);

signals:
    void changed();

private:
    Release m_release;
    SingleFlight* m_flights;
};

}  // namespace kestrel
