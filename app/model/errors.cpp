/*
 * Builds the gateway's failure message and turns caught exceptions back into text for display.
 */
#include "model/errors.h"

namespace kestrel {

HttpError gatewayError(const QString& label, int status, const QString& body)
{
    // The body is appended after the arg() calls, so a "%1" inside it stays as sent.
    return HttpError(QStringLiteral("%1返回 HTTP %2：").arg(label).arg(status) + body);
}

QString errorText(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

QString errorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

}  // namespace kestrel
