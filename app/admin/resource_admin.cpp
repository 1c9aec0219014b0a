/*
 * Sends the console's catalogue changes to the gateway and keeps the local Catalog in step with
 * them. Resource and category changes post a body and then reload the catalogue. Source changes
 * edit the local lists through addSource, renameSource and deleteSource, and their remote
 * counterparts pair those edits with a request. A coroutine that needs `this` after a wait holds a
 * QPointer and tests it first, because the object may be destroyed while the request runs. A
 * failed request throws on to the caller, and the text functions at the end word such errors for
 * display.
 */
#include "admin/resource_admin.h"
#include "admin/admin_session.h"
#include "admin/resource_editor_state.h"
#include "admin/resource_rows.h"
#include "catalog/catalog.h"
#include "core/clock.h"
#include "core/log.h"
#include "model/errors.h"

#include <QPointer>
#include <algorithm>

namespace kestrel {

ResourceAdmin::ResourceAdmin(AdminSession& admin, Catalog& catalog, const Clock& clock, QObject* parent)
    : QObject(parent), m_admin(admin), m_catalog(catalog), m_clock(clock)
{}

QCoro::Task<void> ResourceAdmin::reload()
{
    return m_catalog.reloadAfterChange();
}

QCoro::Task<void> ResourceAdmin::resourceState(QString key, Json changes)
{
    QPointer<ResourceAdmin> self(this);
    const Json body = resourceStateBody(key, changes);
    co_await m_admin.call(QStringLiteral("/admin/resource/state"), false, body);
    if (self)
        co_await reload();
}

QCoro::Task<void> ResourceAdmin::deleteResource(QString key)
{
    QPointer<ResourceAdmin> self(this);
    Json body = Json::object();
    body["resource_id"] = ss(key);
    co_await m_admin.call(QStringLiteral("/admin/resource/delete"), false, body);
    if (self)
        co_await reload();
}

std::shared_ptr<Source> ResourceAdmin::addSource(const QString& name)
{
    // Starts at the clock or just past the last id issued, whichever is later, so a clock that
    // steps back does no harm. With clock and last id both at 1000 it tries s1001, then s1002 when
    // s1001 is already listed.
    qint64 ms = std::max(m_clock.now().toMSecsSinceEpoch(), m_lastIssued + 1);
    while (m_catalog.source(QStringLiteral("s") + QString::number(ms)))
        ++ms;
    // Outlives the source itself, so an id taken back by a failed createSource is not issued again
    // by this object.
    m_lastIssued = ms;
    auto source =
        std::make_shared<Source>(Source{QStringLiteral("s") + QString::number(ms), name, kGatewaySourceColor});
    auto sources = m_catalog.sources();
    sources.push_back(source);
    m_catalog.replace(std::move(sources), m_catalog.packs());
    return source;
}

void ResourceAdmin::renameSource(const QString& id, const QString& name)
{
    const auto current = m_catalog.source(id);
    if (!current || current->name == name)
        return;
    // A fresh record: views holding the old one keep what they showed.
    auto sources = m_catalog.sources();
    for (auto& s : sources)
        if (s->id == id)
            s = std::make_shared<Source>(Source{s->id, name, s->color});
    m_catalog.replace(std::move(sources), m_catalog.packs());
}

void ResourceAdmin::deleteSource(const QString& id)
{
    std::vector<std::shared_ptr<Source>> sources;
    for (const auto& s : m_catalog.sources())
        if (s->id != id)
            sources.push_back(s);
    std::vector<std::shared_ptr<Pack>> packs;
    for (const auto& p : m_catalog.packs())
        if (p->source != id)
            packs.push_back(p);
    // The filters only drop elements, so equal sizes mean nothing matched and the catalogue is
    // left as it is.
    if (sources.size() == m_catalog.sources().size() && packs.size() == m_catalog.packs().size())
        return;
    m_catalog.replace(std::move(sources), std::move(packs));
}

QCoro::Task<bool> ResourceAdmin::createSource(QString name)
{
    name = name.trimmed();
    if (name.isEmpty())
        co_return false;
    QPointer<ResourceAdmin> self(this);
    // Listed before the request goes out. The id made here is also the one sent, so both sides
    // know the source by the same id.
    const std::shared_ptr<Source> source = addSource(name);
    Json body = Json::object();
    body["id"] = ss(source->id);
    body["name"] = ss(name);
    // The undo in the handler has to stay synchronous, since co_await is not allowed there.
    try {
        co_await m_admin.cloudPost(QStringLiteral("/admin/source"), body);
    } catch (const std::exception&) {
        // Only the source made here goes, and only while it is still this one.
        if (self) {
            const auto listed = m_catalog.source(source->id);
            if (listed && listed->name == name)
                deleteSource(source->id);
        }
        throw;
    }
    co_return true;
}

QCoro::Task<bool> ResourceAdmin::renameSourceRemote(QString id, QString name)
{
    name = name.trimmed();
    if (name.isEmpty())
        co_return false;
    // An id that is no longer listed stops here, before anything is changed or sent.
    const auto current = m_catalog.source(id);
    if (!current)
        throw StateError(QStringLiteral("平台已不存在。"));
    const QString oldName = current->name;
    QPointer<ResourceAdmin> self(this);
    renameSource(id, name);
    Json body = Json::object();
    body["id"] = ss(id);
    body["name"] = ss(name);
    try {
        co_await m_admin.cloudPost(QStringLiteral("/admin/source"), body);
    } catch (const std::exception&) {
        // Taken back unless something newer renamed it meanwhile.
        if (self) {
            const auto listed = m_catalog.source(id);
            if (listed && listed->name == name)
                renameSource(id, oldName);
        }
        throw;
    }
    // Outside the try on purpose of order: a failing reload reaches the caller, but does not undo
    // a rename the gateway has already accepted.
    if (self)
        co_await reload();
    co_return true;
}

QCoro::Task<void> ResourceAdmin::deleteSourceRemote(QString id)
{
    QPointer<ResourceAdmin> self(this);
    Json body = Json::object();
    body["id"] = ss(id);
    // A refusal throws past the local edit. Deleting first would also drop the source's packs,
    // which restoring the source alone would not bring back.
    co_await m_admin.cloudPost(QStringLiteral("/admin/source/delete"), body);
    if (self)
        deleteSource(id);
}

QCoro::Task<void> ResourceAdmin::setCategories(QStringList keys, QString category)
{
    QPointer<ResourceAdmin> self(this);
    // All keys go into one request, so many resources cost a single reload. An empty list is still
    // sent.
    Json ids = Json::array();
    for (const QString& key : keys)
        ids.push_back(ss(key));
    Json body = Json::object();
    body["resource_ids"] = std::move(ids);
    body["category"] = ss(category);
    co_await m_admin.call(QStringLiteral("/admin/resources/category"), false, body);
    if (self)
        co_await reload();
}

QCoro::Task<Json> ResourceAdmin::readResource(QString key)
{
    Json answer = co_await m_admin.call(resourceReadPath(key), true);
    // Throws before the answer is handed out, so a caller can rely on `files` being an array.
    checkResourceAnswer(answer);
    co_return answer;
}

QCoro::Task<Json> ResourceAdmin::saveResource(Json body)
{
    QPointer<ResourceAdmin> self(this);
    Json answer = co_await m_admin.call(QStringLiteral("/admin/resource/save"), false, body);
    if (!self)
        co_return answer;
    // Covers the reload alone; a failed save has already thrown above. Passing a reload error on
    // would make an accepted save look failed and invite a second one.
    try {
        co_await reload();
    } catch (const std::exception& error) {
        qCDebug(lcBackground) << "catalogue reload after a resource save failed:" << errorText(error);
    }
    co_return answer;
}

QCoro::Task<Json> ResourceAdmin::inspectShare(QString url, Json code)
{
    Json body = Json::object();
    body["url"] = ss(url);
    body["code"] = std::move(code);
    co_return co_await m_admin.call(QStringLiteral("/admin/feijipan/inspect"), false, body);
}

std::optional<QString> ResourceAdmin::adminToken() const
{
    return m_admin.token();
}

QCoro::Task<QString> ResourceAdmin::uploadPicture(QString resourceId, QString kind, QString localPath)
{
    co_return co_await m_admin.uploadImage(resourceId, kind, localPath);
}

QString saveFailedText(const std::exception& error)
{
    return QStringLiteral("保存失败：") + errorText(error);
}

QString sourceCreateFailedText(const std::exception& error)
{
    return QStringLiteral("平台同步失败：") + errorText(error);
}

QString sourceRenameFailedText(const std::exception& error)
{
    return QStringLiteral("平台名称同步失败：") + errorText(error);
}

QString sourceDeleteFailedText(const std::exception& error)
{
    return QStringLiteral("删除同步失败：") + errorText(error);
}

QString categoryFailedText(const std::exception& error)
{
    return QStringLiteral("设置分区失败：") + errorText(error);
}

}  // namespace kestrel
