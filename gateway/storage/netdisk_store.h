#pragma once

#include <QHash>
#include <QList>
#include <QStringList>
#include <QString>
#include <optional>

namespace kestrel::gw {

class Database;

// A file kept by the netdisk stand-in under <data dir>/netdisk.
struct NetdiskFile {
    QString fileId;
    QString fileName;
    qint64 bytes = 0;
    QString sha256;       // hex, empty when unknown
    QString storagePath;  // relative to the netdisk folder
};

// A share link of one file: what an object key names.
struct NetdiskShare {
    QString shareId;
    QString accessCode;
    QString fileId;
    bool revoked = false;
};

// One linked file of a pack, in download order.
struct PackFileEntry {
    QString objectKey;
    QString fileName;
    std::optional<qint64> bytes;
};

class NetdiskStore {
public:
    explicit NetdiskStore(Database& db) : db_(db) {}

    void addFile(const NetdiskFile& file);
    std::optional<NetdiskFile> file(const QString& fileId);
    void setFileSize(const QString& fileId, qint64 bytes, const QString& sha256);

    // Many shares at once, each with its file when the netdisk still has it.
    struct SharedFile {
        NetdiskShare share;
        std::optional<NetdiskFile> file;
    };
    QHash<QString, SharedFile> sharesWithFiles(const QStringList& shareIds);

    void addShare(const NetdiskShare& share);
    std::optional<NetdiskShare> share(const QString& shareId);
    void revokeShare(const QString& shareId);
    void setShareCode(const QString& shareId, const QString& accessCode);
    void setShareFile(const QString& shareId, const QString& fileId);

    // Replaces the pack's file list.
    void setPackFiles(const QString& packId, const QList<PackFileEntry>& files);
    QList<PackFileEntry> packFiles(const QString& packId);
    // The pack's own archive password; nullopt means the client's default.
    void setArchivePassword(const QString& packId, const std::optional<QString>& password);
    std::optional<QString> archivePassword(const QString& packId);

private:
    Database& db_;
};

}  // namespace kestrel::gw
