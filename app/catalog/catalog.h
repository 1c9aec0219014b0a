#pragma once
// The catalogue: packs and their sources, loaded from the gateway (the
// administrator's full catalogue when an administrator is signed in), with
// the built-in demo catalogue until then and outside cloud mode.
#include "core/gateway_client.h"
#include "core/single_flight.h"
#include "model/pack.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <memory>
#include <vector>

namespace kestrel {

class Credentials;

class Catalog : public QObject {
    Q_OBJECT
public:
    // `admin` gives the administrator's token, when one is signed in, and
    // hears when the gateway refuses it.
    explicit Catalog(Credentials& admin, QObject* parent = nullptr);

    const std::vector<std::shared_ptr<Pack>>& packs() const { return m_packs; }
    const std::vector<std::shared_ptr<Source>>& sources() const { return m_sources; }
    bool loading() const { return m_loads > 0; }
    // Whether the configuration enabled the admin build, as of the last load.
    bool adminEnabled() const { return m_adminEnabled; }
    // Raised whenever packs or sources are replaced, so caches built from
    // the catalogue know when to start over.
    quint64 revision() const { return m_revision; }

    std::shared_ptr<Source> source(const QString& id) const;
    std::shared_ptr<Pack> pack(const QString& id) const;
    int sourcePackCount(const Source& source) const;
    // The resource a pack is a platform variant of: its resource id, else its
    // parent, else the pack itself.
    QString resourceGroupKey(const Pack& pack) const;

    // Joined when already running; failures are dropped and the catalogue stays.
    QCoro::Task<void> loadCloudCatalog();
    // After a change: a load already running may have been answered before
    // the change, so it is waited out and a new one starts.
    QCoro::Task<void> reloadAfterChange();
    // Puts a catalogue in place (local mode, the console's source edits,
    // tests). A load already out when it happens does not apply its answer.
    void replace(std::vector<std::shared_ptr<Source>> sources, std::vector<std::shared_ptr<Pack>> packs);

signals:
    void changed();         // packs or sources
    void loadingChanged();  // loading() or adminEnabled()

private:
    void installDemoCatalog();
    QString flightKey() const;
    QCoro::Task<void> fetch();

    Credentials& m_admin;
    std::vector<std::shared_ptr<Source>> m_sources;
    std::vector<std::shared_ptr<Pack>> m_packs;
    bool m_adminEnabled = false;
    int m_loads = 0;
    quint64 m_revision = 0;
    quint64 m_localEdits = 0;
    ListValidator m_validator;
    SingleFlight* m_flights;
};

}  // namespace kestrel
