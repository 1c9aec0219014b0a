/*
 * Resolves a pack's file entries to stored netdisk files, or to the text of the first check that
 * failed, and reduces a resolved list to one fingerprint. Resolving comes first, because the
 * fingerprint prefers the stored file's size and hash. Without a stored file it falls back to the
 * size the entry states.
 */
#include "pack_manifest.h"

#include "../netdisk/object_key.h"
#include "../storage/storage.h"

#include <QCryptographicHash>

namespace kestrel::gw {

ResolvedFile resolvePackFile(Storage& storage, const PackFileEntry& entry)
{
    ResolvedFile r;
    r.entry = entry;
    if (!isNetdiskKey(entry.objectKey)) {
        r.oldSource = true;
        return r;
    }
    const QString name = entry.fileName.isEmpty() ? QStringLiteral("文件") : entry.fileName;
    const auto key = decodeObjectKey(entry.objectKey);
    const auto share = key ? storage.netdisk().share(key->shareId) : std::nullopt;
    if (!key || !share || share->revoked) {
        r.problem = QStringLiteral("网盘分享不可用：%1 的分享已取消或不存在。").arg(name);
        return r;
    }
    // The code kept in the entry is compared with the share's current one, so changing a share's
    // code makes older entries unusable.
    if (share->accessCode != key->accessCode) {
        r.problem = QStringLiteral("提取码错误：%1 的分享提取码已修改。").arg(name);
        return r;
    }
    if (share->fileId != key->fileId) {
        r.problem = QStringLiteral("分享文件已更换：%1 的分享已指向其他文件。").arg(name);
        return r;
    }
    const auto file = storage.netdisk().file(key->fileId);
    if (!file) {
        r.problem = QStringLiteral("网盘分享不可用：%1 已从网盘删除。").arg(name);
        return r;
    }
    // An entry without a stated size skips this check. With 100 stated and 120 stored, the file is
    // refused and stays unset.
    if (entry.bytes && *entry.bytes != file->bytes) {
        r.problem = QStringLiteral("网盘资源大小已变化：%1 预计 %2 字节，网盘上为 %3 字节。")
                        .arg(name)
                        .arg(*entry.bytes)
                        .arg(file->bytes);
        return r;
    }
    r.file = file;
    return r;
}

QString manifestFingerprint(const QList<ResolvedFile>& files)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const ResolvedFile& f : files) {
        hash.addData(f.entry.objectKey.toUtf8());
        hash.addData(QByteArrayView("\n"));
        // -1 stands for an unknown size. The line breaks keep fields apart: size 12 before a hash
        // starting with 3 must not read as 123.
        hash.addData(QByteArray::number(f.file ? f.file->bytes : f.entry.bytes.value_or(-1)));
        hash.addData(QByteArrayView("\n"));
        hash.addData(f.file ? f.file->sha256.toLatin1() : QByteArray());
        hash.addData(QByteArrayView("\n"));
    }
    return QStringLiteral("fs-") + QString::fromLatin1(hash.result().toHex().left(32));
}

}  // namespace kestrel::gw
