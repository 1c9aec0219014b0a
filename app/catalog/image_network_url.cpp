/*
 * Checks an address with QUrl but cuts the original text apart with a pattern, so that just the
 * host is rewritten and user part, port, path and query stay as given. Plain ASCII hosts and IPv6
 * literals return early with the trimmed text; other hosts go through percent-decoding and IDNA.
 */
#include "catalog/image_network_url.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

namespace kestrel {

namespace {

// A percent sign counts as not plain, because escapes may hide non-ASCII characters.
bool isPlainAscii(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() >= 128 || c == u'%')
            return false;
    return true;
}

}  // namespace

std::optional<QString> imageNetworkUrl(const std::optional<QString>& raw)
{
    const QString trimmed = raw ? raw->trimmed() : QString();
    if (trimmed.isEmpty())
        return std::nullopt;

    const QUrl parsed(trimmed);
    if (!parsed.isValid())
        return std::nullopt;
    const QString scheme = parsed.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return std::nullopt;
    if (parsed.host().isEmpty())
        return std::nullopt;
    // QUrl reports -1 when no port is given, which is fine; an explicit port 0 is refused.
    const int port = parsed.port();
    if (port != -1 && (port < 1 || port > 65535))
        return std::nullopt;

    // Three groups: the scheme with "://", the authority up to the first slash, question mark or
    // hash, and the rest.
    static const QRegularExpression pattern(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*://)([^/?#]+)(.*)$"),
                                            QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = pattern.match(trimmed);
    if (!match.hasMatch())
        return std::nullopt;
    const QString prefix = match.captured(1);
    const QString authority = match.captured(2);
    const QString rest = match.captured(3);

    // Without an "@" the index is -1, so left(0) is empty and mid(0) is the whole authority.
    const qsizetype at = authority.lastIndexOf(u'@');
    const QString userPart = authority.left(at + 1);
    const QString hostAndPort = authority.mid(at + 1);
    // Must come before the port split, as the colons inside the brackets would be taken for a port
    // separator.
    if (hostAndPort.startsWith(u'['))
        return trimmed;  // IPv6 literal

    const qsizetype colon = hostAndPort.lastIndexOf(u':');
    const QString host = colon < 0 ? hostAndPort : hostAndPort.left(colon);
    const QString portPart = colon < 0 ? QString() : hostAndPort.mid(colon);
    if (host.isEmpty())
        return std::nullopt;
    if (isPlainAscii(host))
        return trimmed;

    // The host as parsed, percent-decoded (it must be UTF-8), then IDNA ToASCII.
    const QString parsedHost = parsed.host(QUrl::FullyEncoded);
    // Stateless makes a sequence cut off at the end an error instead of leaving it pending.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8(QByteArray::fromPercentEncoding(parsedHost.toUtf8()));
    if (utf8.hasError() || decoded.isEmpty())
        return std::nullopt;
    const QByteArray ace = QUrl::toAce(decoded);
    if (ace.isEmpty())
        return std::nullopt;
    // For example, host bücher.example with port part ":8080" becomes xn--bcher-kva.example:8080.
    return prefix + userPart + QString::fromLatin1(ace) + portPart + rest;
}

}  // namespace kestrel
