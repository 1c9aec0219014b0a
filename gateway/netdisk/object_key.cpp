/*
 * Packs the three parts of a key into one text token and unpacks them again. Encoding goes through
 * a JSON array, so quotes or commas inside a part survive, then unpadded Base64 behind the prefix.
 * Decoding undoes these steps in reverse and gives up at the first that fails.
 */
#include "object_key.h"

#include <QByteArray>
#include <nlohmann/json.hpp>

namespace kestrel::gw {

QString encodeObjectKey(const ObjectKey& key)
{
    const std::string json =
        nlohmann::json::array({key.shareId.toStdString(), key.accessCode.toStdString(), key.fileId.toStdString()})
            .dump();
    const QByteArray encoded =
        QByteArray::fromStdString(json).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QLatin1String(kNetdiskKeyPrefix) + QString::fromLatin1(encoded);
}

bool isNetdiskKey(const QString& text)
{
    return text.startsWith(QLatin1String(kNetdiskKeyPrefix));
}

std::optional<ObjectKey> decodeObjectKey(const QString& text)
{
    if (!isNetdiskKey(text) || text.size() > 4096)
        return std::nullopt;
    // sizeof also counts the prefix's closing NUL, so 10 - 1 skips its 9 characters.
    const auto decoded =
        QByteArray::fromBase64Encoding(text.mid(int(sizeof kNetdiskKeyPrefix) - 1).toLatin1(),
                                       QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    // With exceptions off, bad JSON gives a discarded value, which the is_array test below turns
    // away.
    const auto json = nlohmann::json::parse(decoded.decoded.toStdString(), nullptr, false);
    if (!json.is_array() || json.size() != 3 || !json[0].is_string() || !json[1].is_string() || !json[2].is_string())
        return std::nullopt;
    return ObjectKey{QString::fromStdString(json[0].get<std::string>()),
                     QString::fromStdString(json[1].get<std::string>()),
                     QString::fromStdString(json[2].get<std::string>())};
}

}  // namespace kestrel::gw
