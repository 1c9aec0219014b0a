#pragma once

#include <QHash>
#include <atomic>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace kestrel::gw {

class Database;
struct AuditEntry;

struct SourceRecord {
    QString id;
    QString name;
    int sortOrder = 0;
};

// Picture addresses are either absolute http(s) URLs or media paths
// ("/media/..."), which the routes turn into absolute URLs per request.
struct PackRecord {
    QString id;
    QString source;
    QString sourceName;  // filled on reads
    QString game;
    QString title;
    QString size;
    qint64 priceCents = 0;
    bool published = true;
    bool pinned = false;
    bool cardRedeem = true;
    bool memberIncluded = true;
    QString parentId;      // empty = none
    QString resourceId;    // empty = none
    QString resourceName;  // empty = none
    QString category = QStringLiteral("uncategorized");
    QString description;
    QString videoUrl;
    QString iconUrl;
    QString coverUrl;
    QStringList imageUrls;
    int sortOrder = 0;
    bool archived = false;  // deleted by an administrator: out of every list, kept for orders and history
};

struct PlanRecord {
    QString id;
    QString name;
    bool permanent = false;
    int durationDays = 0;
    qint64 priceCents = 0;
    std::optional<qint64> originalPriceCents;
    QString description;
    bool published = true;
    int sortOrder = 0;
};

struct ReleaseRecord {
    QString platform = QStringLiteral("windows");
    QString version;
    QString releaseUrl;
    QString notes;
    QString sha256;
    QString signature;  // Base64 Ed25519 over the installer, its version and platform; empty when unsigned
    bool mandatory = false;
    QString publishedBy;  // the administrator, empty for seeded releases
    QString publishedAt;  // filled on reads
};

// Catalogue, site texts, membership plans and client releases.
class CatalogStore {
public:
    explicit CatalogStore(Database& db) : db_(db) {}

    void upsertSource(const SourceRecord& source);
    QList<SourceRecord> sources();  // archived ones left out
    std::optional<SourceRecord> source(const QString& id);  // a live source

    void upsertPack(const PackRecord& pack);  // replaces its gallery too
    void setPackPublished(const QString& packId, bool published);
    // Published packs only unless includeUnpublished (the admin view);
    // archived packs never.
    QList<PackRecord> packs(bool includeUnpublished = false);
    // Any pack, archived ones too (orders and downloads name them).
    std::optional<PackRecord> pack(const QString& packId);

    // Administrators' changes. Each runs in a transaction of its own that
    // also writes the audit row.

    // The live packs of a resource key: those with that resource id, else
    // the one pack with that id. Catalogue order.
    QStringList resourcePacks(const QString& key);
    void setPackStates(const QStringList& packIds, std::optional<bool> published, std::optional<bool> pinned,
                       const AuditEntry& audit);
    void archivePacks(const QStringList& packIds, const AuditEntry& audit);
    // Creates the source (placed last) or renames it; an archived source
    // of that id comes back, without its archived packs. True when created.
    bool saveSource(const QString& id, const QString& name, AuditEntry audit);
    // Archives a live source and its packs; the number of packs archived,
    // nothing when there is no such source.
    std::optional<int> archiveSource(const QString& id, AuditEntry audit);
    // Sets the category of every live pack of each key, all or none: the
    // first key that names no resource when nothing changed.
    std::optional<QString> setCategory(const QStringList& keys, const QString& category, const AuditEntry& audit);

    void setText(const QString& key, const QString& value);
    void removeText(const QString& key);
    QMap<QString, QString> texts();

    void upsertPlan(const PlanRecord& plan);
    QList<PlanRecord> plans(bool includeUnpublished = false);  // by sort_order

    // Releases are kept; the newest of a platform is the current one.
    // publishRelease runs in the caller's transaction when there is one.
    void publishRelease(const ReleaseRecord& release);
    void withdrawRelease(const QString& platform);  // every release of the platform
    std::optional<ReleaseRecord> latestRelease(const QString& platform);
    QList<ReleaseRecord> releaseHistory(const QString& platform, int limit);  // newest first

    // Version of each in-memory copy ("catalog", "texts", "plans"); bumped by
    // the database itself whenever the rows behind it change.
    QHash<QString, qint64> dataVersions();
    // Counts the writes made through this store, so in-memory copies of
    // this process see them at once.
    quint64 localChanges() const { return localChanges_.load(); }
    // For writes made to these rows by another store of the same process.
    void noteLocalChange() { changed(); }

private:
    void changed() { localChanges_.fetch_add(1); }

    Database& db_;
    std::atomic<quint64> localChanges_{0};
};

}  // namespace kestrel::gw
