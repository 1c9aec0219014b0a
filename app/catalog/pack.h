#pragma once
// Catalogue records: one platform variant of a resource, and its source.
#include <QColor>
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
};

struct Source {
    QString id;
    QString name;
    QColor color;
};

// Sources that come from the gateway all share this accent.
inline constexpr unsigned int kGatewaySourceColor = 0xFF63A8FF;

}  // namespace kestrel
