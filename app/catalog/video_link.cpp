/*
 * Checks a raw video link and hands it to the platform's URL opener, reporting each failure as the
 * same FormatError.
 */
#include "catalog/video_link.h"
#include "catalog/image_network_url.h"
#include "model/errors.h"
#include "platform/platform.h"

#include <QUrl>

namespace kestrel {

void openProductVideoUrl(const std::optional<QString>& raw)
{
    const QString invalid = QStringLiteral("视频链接无效");
    const std::optional<QString> usable = imageNetworkUrl(raw);
    if (!usable)
        throw FormatError(invalid);
    const QUrl url(*usable);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.authority().isEmpty() || url.host().isEmpty() || !url.userInfo().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        throw FormatError(invalid);
    if (!Platform::current().openUrl(*usable))
        throw FormatError(invalid);
}

}  // namespace kestrel
