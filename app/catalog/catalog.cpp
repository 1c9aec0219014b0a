#include "catalog/catalog.h"
#include "catalog/catalog_conversion.h"
#include "core/client_config.h"
#include "core/credentials.h"
#include "core/log.h"
#include "core/on_worker.h"
#include "model/errors.h"

#include <QPointer>
#include <algorithm>

namespace kestrel {

namespace {
template <typename T>
bool sameRecords(const std::vector<std::shared_ptr<T>>& a, const std::vector<std::shared_ptr<T>>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) { return *x == *y; });
}
}  // namespace

Catalog::Catalog(Credentials& admin, QObject* parent) : QObject(parent), m_admin(admin), m_flights(new SingleFlight)
{
    m_flights->setParent(this);
    installDemoCatalog();
}

// Shown before the gateway answers, and for good outside cloud mode.
void Catalog::installDemoCatalog()
{
    auto addSource = [this](const char* id, const char* name, unsigned int color) {
        m_sources.push_back(std::make_shared<Source>(Source{QString::fromUtf8(id), QString::fromUtf8(name), color}));
    };
    addSource("nova", "Nova Archive", 0xFF77F7E6);
    addSource("orbit", "Orbit Studio", 0xFFA78BFA);
    addSource("lumen", "Lumen Works", 0xFFFFB86B);

    auto addPack = [this](const char* id, const char* source, const char* game, const char* title, const char* size,
                          double price, bool free) {
        auto pack = std::make_shared<Pack>();
        pack->id = QString::fromUtf8(id);
        pack->source = QString::fromUtf8(source);
        pack->game = QString::fromUtf8(game);
        pack->title = QString::fromUtf8(title);
        pack->size = QString::fromUtf8(size);
        pack->price = price;
        pack->free = free;
        m_packs.push_back(std::move(pack));
    };
    addPack("nova-01", "nova", "零点回声", "完整资源档案", "1.8 GB", 39.0, false);
    addPack("orbit-02", "orbit", "星海航线", "UI 与交互动效包", "740 MB", 29.0, false);
    addPack("lumen-03", "lumen", "雾港日记", "试听与预览资源", "126 MB", 0.0, true);
    addPack("lumen-04", "lumen", "雾港日记", "原声与设定集", "2.4 GB", 49.0, false);
}

std::shared_ptr<Source> Catalog::source(const QString& id) const
{
    for (const auto& s : m_sources)
        if (s->id == id)
            return s;
    return nullptr;
}

std::shared_ptr<Pack> Catalog::pack(const QString& id) const
{
    for (const auto& p : m_packs)
        if (p->id == id)
            return p;
    return nullptr;
}

int Catalog::sourcePackCount(const Source& source) const
{
    int count = 0;
    for (const auto& p : m_packs)
        count += p->source == source.id ? 1 : 0;
    return count;
}

QString Catalog::resourceGroupKey(const Pack& pack) const
{
    std::optional<QString> resourceId;
    if (const auto known = this->pack(pack.id))
        resourceId = known->resourceId;
    if (!resourceId)
        resourceId = pack.resourceId;
    if (resourceId && !resourceId->isEmpty())
        return *resourceId;
    if (pack.parentId && !pack.parentId->trimmed().isEmpty())
        return *pack.parentId;
    return pack.id;
}

void Catalog::replace(std::vector<std::shared_ptr<Source>> sources, std::vector<std::shared_ptr<Pack>> packs)
{
    m_sources = std::move(sources);
    m_packs = std::move(packs);
    ++m_revision;
    ++m_localEdits;
    m_validator.forget();
    emit changed();
}

QString Catalog::flightKey() const
{
    return m_admin.token() ? QStringLiteral("admin catalog") : QStringLiteral("catalog");
}

QCoro::Task<void> Catalog::loadCloudCatalog()
{
    return m_flights->run(flightKey(), [this] { return fetch(); });
}

QCoro::Task<void> Catalog::reloadAfterChange()
{
    return m_flights->runAfresh(flightKey(), [this] { return fetch(); });
}

QCoro::Task<void> Catalog::fetch()
{
    QPointer<Catalog> self(this);
    const std::optional<Json> config = currentClientConfig();
    if (!isCloudMode(config))
        co_return;

    m_adminEnabled = configFlag(config, "admin_enabled");
    ++m_loads;
    emit loadingChanged();
    bool changedCatalog = false;
    const quint64 editsAtStart = m_localEdits;

    // Any failure of the request or the answer is dropped: the previous
    // catalogue stays on screen.
    try {
        GatewayClient client(*config);
        const std::optional<QString> adminToken = m_admin.token();
        // The admin token goes only where the sign-in could have sent it.
        const bool adminCase = m_adminEnabled && adminToken.has_value() && protectsSecrets(client.base());
        // g++ 12 miscompiles co_await inside a conditional expression: keep it in statements.
        GatewayReply reply;
        const QString path = adminCase ? QStringLiteral("/admin/catalog") : QStringLiteral("/catalog");
        if (adminCase)
            reply = co_await client.get(path, adminToken, {}, &m_validator);
        else
            reply = co_await client.get(path, std::nullopt, {}, &m_validator);
        // The catalogue went with the application meanwhile.
        if (!self)
            co_return;
        // A refused admin token ends the admin session (if still current);
        // the catalogue on screen stays until the next load.
        if (adminCase && reply.is(401))
            m_admin.tokenRefused(*adminToken);
        if (!reply.is(200) && !reply.notModified())
            throw gatewayError(QStringLiteral("目录服务"), reply.status, reply.text);
        // Asked for before a local change: the answer may not have it yet.
        const bool stale = m_localEdits != editsAtStart;
        if (reply.is(200) && !stale) {
            // Built on copies and swapped in at the end: a broken answer
            // leaves the catalogue as it was, and a view never sees half a list.
            std::vector<std::shared_ptr<Source>> known;
            for (const auto& source : m_sources)
                known.push_back(std::make_shared<Source>(*source));
            // Thousands of packs take longer to parse than a frame lasts.
            auto convert = [body = reply.text, known = std::move(known), adminCase]() mutable {
                return catalogAnswer(body.toUtf8(), std::move(known), adminCase);
            };
            CatalogAnswer answer = co_await onWorker(std::move(convert));
            if (!self)
                co_return;
            // A local change that landed while the answer was parsed wins.
            if (m_localEdits == editsAtStart) {
                // The tick reloads every 20 s; an unchanged answer changes nothing.
                if (!sameRecords(m_packs, answer.packs) || !sameRecords(m_sources, answer.sources)) {
                    m_packs = std::move(answer.packs);
                    m_sources = std::move(answer.sources);
                    ++m_revision;
                    changedCatalog = true;
                }
                m_validator.remember(client.url(path), reply);
            }
        }
    } catch (const std::exception& error) {
        if (!self)
            co_return;
        qCDebug(lcBackground) << "catalogue load failed:" << errorText(error);
    }

    // Overlapping loads: loading() stays true until the last one has ended.
    --m_loads;
    if (changedCatalog)
        emit changed();
    emit loadingChanged();
}

}  // namespace kestrel
