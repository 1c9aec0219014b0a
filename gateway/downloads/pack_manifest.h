#pragma once

#include "../storage/netdisk_store.h"

#include <QList>
#include <QString>
#include <optional>

namespace kestrel::gw {

class Storage;

// One file of a pack, checked against the netdisk: the stored file it
// resolves to (for netdisk keys), or the failure text the client maps
// (网盘分享不可用, 提取码错误, 分享文件已更换, 网盘资源大小已变化).
struct ResolvedFile {
    PackFileEntry entry;
    std::optional<NetdiskFile> file;  // set for a usable netdisk key
    QString problem;                  // empty when usable or an old source
    bool oldSource = false;           // not a netdisk key at all
};

ResolvedFile resolvePackFile(Storage& storage, const PackFileEntry& entry);

// Identifies the pack's current file set: changes when a file, its size,
// its content or its order does.
QString manifestFingerprint(const QList<ResolvedFile>& files);

}  // namespace kestrel::gw
