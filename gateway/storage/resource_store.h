#pragma once

#include "catalog_store.h"
#include "netdisk_store.h"

#include <QList>
#include <QString>
#include <optional>

namespace kestrel::gw {

class Database;
struct AuditEntry;

// A resource as the editor saved it last. Resources made before the editor
// existed have no row: their packs are their entries, each with its own files.
struct ResourceRow {
    QString key;
    qint64 revision = 0;
    QString commonJson;  // the shared settings, pictures as stored
    QString createDigest;  // of the body that created it; empty for older resources
};

// One entry of a save, already checked: the pack it becomes.
struct ResourceEntryWrite {
    PackRecord pack;       // id, source, game, title, price, flags, pictures... as they will be stored
    QString overridesJson; // the entry's own settings, kept to show them again
    bool isNew = false;
};

struct ResourceWrite {
    QString key;
    bool create = false;
    // Editing: the revision the console read; nullopt when it read none.
    std::optional<qint64> expectedRevision;
    QString digest;  // create only: identifies a repeated press
    QString commonJson;
    QList<ResourceEntryWrite> entries;
    std::optional<QList<PackFileEntry>> files;  // nullopt keeps the current list
};

enum class ResourceSaveResult {
    Saved,
    Unchanged,    // a create repeated with the very same body
    StaleRevision,
    Taken,        // a create over an existing resource or pack id
    Missing,      // an edit of a resource that has no live entry
    ForeignEntry, // an entry id that is not a pack of this resource
};

struct ResourceSaveOutcome {
    ResourceSaveResult result = ResourceSaveResult::Saved;
    qint64 revision = 0;
    QStringList packIds;  // the live entries afterwards, in order
};

// Resources as the console edits them: shared settings, entries (packs of
// one resource id), one file list for all entries, and the revision.
class ResourceStore {
public:
    explicit ResourceStore(Database& db, CatalogStore& catalog) : db_(db), catalog_(catalog) {}

    std::optional<ResourceRow> resource(const QString& key);
    // The live entries of a resource key, in the editor's order.
    QList<PackRecord> entries(const QString& key);
    QString overridesOf(const QString& packId);
    // Every pack of the key, archived ones too.
    QStringList allPackIds(const QString& key);

    // The resource's files: its own list once saved by the editor, else the
    // first of its packs that has files.
    QList<PackFileEntry> files(const QString& key);
    // What a download of this pack reads: the files of its resource.
    QList<PackFileEntry> packFiles(const QString& packId);

    // The resource key of a pack: its resource id, else its own id.
    static QString keyOf(const PackRecord& pack) { return pack.resourceId.isEmpty() ? pack.id : pack.resourceId; }

    // Checks the revision and writes entries, archive marks, files, the
    // new revision and the audit row, all in one transaction.
    ResourceSaveOutcome save(const ResourceWrite& write, AuditEntry audit);

private:
    bool keyTaken(const QString& key);
    void writePack(const PackRecord& pack, const QString& overridesJson, int seq, bool isNew, const QString& now);

    Database& db_;
    CatalogStore& catalog_;
};

}  // namespace kestrel::gw
