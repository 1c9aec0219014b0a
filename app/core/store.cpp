#include "core/store.h"
#include "core/client_config.h"
#include "platform/platform.h"

namespace kestrel {

Store::Store(QObject* parent) : QObject(parent), m_flights(new SingleFlight)
{
    m_flights->setParent(this);
    installDemoCatalog();
}

Store::~Store() = default;

// Shown before the gateway answers, and for good outside cloud mode.
void Store::installDemoCatalog()
{
    auto addSource = [this](const char* id, const char* name, unsigned int color) {
        sources.push_back(std::make_shared<Source>(Source{QString::fromUtf8(id), QString::fromUtf8(name), color}));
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
        packs.push_back(std::move(pack));
    };
    addPack("nova-01", "nova", "零点回声", "完整资源档案", "1.8 GB", 39.0, false);
    addPack("orbit-02", "orbit", "星海航线", "UI 与交互动效包", "740 MB", 29.0, false);
    addPack("lumen-03", "lumen", "雾港日记", "试听与预览资源", "126 MB", 0.0, true);
    addPack("lumen-04", "lumen", "雾港日记", "原声与设定集", "2.4 GB", 49.0, false);
}

std::optional<Json> Store::_clientConfig() const
{
    return readClientConfig(Platform::current().clientConfigCandidates());
}

bool Store::_cloudTestEnabled() const
{
    return configFlag(_clientConfig(), "enabled");
}

std::shared_ptr<Source> Store::source(const QString& id) const
{
    for (const auto& s : sources)
        if (s->id == id)
            return s;
    return nullptr;
}

int Store::sourcePackCount(const Source& source) const
{
    int count = 0;
    for (const auto& p : packs)
        count += p->source == source.id ? 1 : 0;
    return count;
}

}  // namespace kestrel
