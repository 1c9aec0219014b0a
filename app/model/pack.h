#pragma once
// Catalogue records: one platform variant of a resource, and its source.
#include <QString>
#include <QStringList>
#include <optional>

namespace kestrel {

struct Pack {
    QString id;
    QString source;
    QString game;
    QString title;
    QString size;
    double price = 0.0;  // yuan
    bool free = false;
    bool published = true;
    bool pinned = false;
    bool cardRedeem = true;
    std::optional<QString> parentId;
    std::optional<QString> resourceId;
    std::optional<QString> resourceName;
    QString category = QStringLiteral("uncategorized");
    QString description;
    QStringList imageUrls;
    std::optional<QString> videoUrl;
    std::optional<QString> iconUrl;
    std::optional<QString> coverUrl;

    bool operator==(const Pack&) const = default;
};

struct Source {
    QString id;
    QString name;
    quint32 color = 0;  // ARGB; 0 = none

    bool operator==(const Source&) const = default;
};

// Sources that come from the gateway all share this accent.
inline constexpr unsigned int kGatewaySourceColor = 0xFF63A8FF;

}  // namespace kestrel
