#pragma once
// The payment service's merchant console, opened in the default browser.
#include <QString>

namespace kestrel {

// The address is usable when it is an absolute https address (http only on
// the loopback) and holds none of & | < > ^ % ; which the Windows command
// interpreter would act on.
bool paymentConsoleUsable(const QString& address);

// Opens `address` (by default the build's setting); false when it is not
// usable or the browser cannot start ("无法启动默认浏览器。").
bool openPaymentConsole(const QString& address);
bool openPaymentConsole();

}  // namespace kestrel
