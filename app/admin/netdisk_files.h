#pragma once
// A linked netdisk file checked again against its share.
#include "model/json.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace kestrel {

class ResourceAdmin;

// The share id and access code a "feijipan:" object key names. Fails with
// "旧来源不支持网盘检测，请先更换分享链接。" for any other key and with
// "分享关联无效，请重新添加链接。" for a decoded list that is not three long.
struct ShareOfKey {
    QString shareId;
    Json code;
};
ShareOfKey shareOfObjectKey(const QString& objectKey);

// "https://{host}/s/{id}".
QString shareAddress(const QString& host, const QString& shareId);

// Completes when the share still holds the same file (equal key, bytes and
// name); fails with "分享文件已变化，请移除旧关联并重新添加链接，不会自动替换商品文件。"
// otherwise. The entry is never replaced.
QCoro::Task<void> recheckNetdiskFile(ResourceAdmin& admin, Json entry, QString host);

// What an entry's note says after a failed re-check.
QString recheckFailureNote(std::exception_ptr error);

}  // namespace kestrel
