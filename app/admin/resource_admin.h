#pragma once
// The console's changes to the catalogue: a resource's entries published or
// pinned, a resource deleted, sources created, renamed and deleted, and
// categories set for many resources. Resource and category changes are sent
// and followed by a fresh catalogue load; nothing of them is patched locally.
// Source changes show at once and are taken back when the gateway refuses them.
#include "model/json.h"
#include "model/pack.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>
#include <memory>
#include <optional>

namespace kestrel {

class AdminSession;
class Catalog;
class Clock;

class ResourceAdmin : public QObject {
    Q_OBJECT
public:
    ResourceAdmin(AdminSession& admin, Catalog& catalog, const Clock& clock, QObject* parent = nullptr);

    // POST /admin/resource/state {resource_id, ...changes}, then a fresh load.
    QCoro::Task<void> resourceState(QString key, Json changes);
    // POST /admin/resource/delete {resource_id}, then a fresh load.
    QCoro::Task<void> deleteResource(QString key);

    // Local catalogue edits. A new source gets "s{ms}", moved on past any id
    // already in the list or issued before, so two sources never share one.
    std::shared_ptr<Source> addSource(const QString& name);
    void renameSource(const QString& id, const QString& name);
    // Takes the source and every pack listed under it out of the catalogue.
    void deleteSource(const QString& id);

    // Each of these does nothing and gives false for a name of blanks. A
    // failure takes the local change back and rethrows.
    QCoro::Task<bool> createSource(QString name);
    QCoro::Task<bool> renameSourceRemote(QString id, QString name);
    // Sent first; the local lists change only once the gateway agreed.
    QCoro::Task<void> deleteSourceRemote(QString id);

    // POST /admin/resources/category {resource_ids, category}, then a fresh load.
    QCoro::Task<void> setCategories(QStringList keys, QString category);

    // The resource editor's calls. The read's answer must carry a `files` list.
    QCoro::Task<Json> readResource(QString key);
    // POST /admin/resource/save, then a fresh load. The save stands once the
    // gateway took it: a failed reload is left to the next refresh.
    QCoro::Task<Json> saveResource(Json body);
    // POST /admin/feijipan/inspect {url, code}: the file entry of a share.
    QCoro::Task<Json> inspectShare(QString url, Json code);
    // The administrator's token now: a long operation stops when it changes.
    std::optional<QString> adminToken() const;
    // One local picture uploaded for the resource; its address.
    QCoro::Task<QString> uploadPicture(QString resourceId, QString kind, QString localPath);

private:
    QCoro::Task<void> reload();

    AdminSession& m_admin;
    Catalog& m_catalog;
    const Clock& m_clock;
    qint64 m_lastIssued = 0;
};

// The snack-bar texts of the console's catalogue changes.
QString saveFailedText(const std::exception& error);          // "保存失败：{error}"
QString sourceCreateFailedText(const std::exception& error);  // "平台同步失败：{error}"
QString sourceRenameFailedText(const std::exception& error);  // "平台名称同步失败：{error}"
QString sourceDeleteFailedText(const std::exception& error);  // "删除同步失败：{error}"
QString categoryFailedText(const std::exception& error);      // "设置分区失败：{error}"

}  // namespace kestrel
