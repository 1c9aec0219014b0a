/*
 * Filters the merchant console address before handing it to the platform's openUrl. Both
 * openPaymentConsole overloads pass through paymentConsoleUsable, so the build's own setting is
 * checked too.
 */
#include "admin/payment_console.h"
#include "core/gateway_client.h"
#include "platform/platform.h"

#include <build_settings.h>

#include <QUrl>

namespace kestrel {

bool paymentConsoleUsable(const QString& address)
{
    // The raw text is tested before parsing; since % is refused, an address with an escape such as
    // %20 is not usable.
    static const QString shellCharacters = QStringLiteral("&|<>^%;");
    for (const QChar c : address)
        if (shellCharacters.contains(c) || c.isSpace() || c == QLatin1Char('"') || c.unicode() < 0x20)
            return false;
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && protectsSecrets(url);
}

bool openPaymentConsole(const QString& address)
{
    return paymentConsoleUsable(address) && Platform::current().openUrl(address);
}

bool openPaymentConsole()
{
    return openPaymentConsole(QString::fromUtf8(build::paymentConsole));
}

}  // namespace kestrel
