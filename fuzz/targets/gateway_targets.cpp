// Gateway parsers: what anyone on the network can send.
#include "fuzz_support.h"
#include "fuzz_targets.h"

#include "admin/picture_intake.h"
#include "http_util.h"
#include "netdisk/url_signer.h"
#include "payments/notify_signature.h"
#include "server/byte_range.h"
#include "server/request_head.h"
#include "tickets/screenshot.h"

#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace kestrel::fuzz {

using namespace kestrel::gw;

namespace {

bool sameScan(const HeadScan& a, const HeadScan& b)
{
    return a.state == b.state && a.headEnd == b.headEnd;
}

bool startsWithIgnoringCase(std::string_view text, std::size_t at, std::string_view word)
{
    if (at > text.size() || text.size() - at < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i])
            return false;
    return true;
}

// A refusal of outside input is a 4xx; anything else (a 500, a crash) is a fault.
void checkRefusal(const HttpFailure& failure, std::initializer_list<int> allowed)
{
    FUZZ_CHECK(std::find(allowed.begin(), allowed.end(), failure.status()) != allowed.end(),
               QStringLiteral("status %1: %2").arg(failure.status()).arg(QString::fromStdString(failure.what())));
}

bool isLowerHex(const std::string& s, std::size_t length)
{
    return s.size() == length &&
           std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string lowered(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Byte 0: the header line limit, byte 1: the size of the pieces the bytes
// arrive in; the rest is what the connection received.
int fuzzRequestHead(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const int maxLines = 1 + data[0] % 16;
    const std::size_t piece = 1 + data[1] % 64;
    const std::string_view received(reinterpret_cast<const char*>(data + 2), size - 2);
    constexpr std::size_t kMaxHead = 4096;

    // Bytes arriving a few at a time end the same as all of them at once.
    HeadScanner progress;
    HeadScan scan;
    for (std::size_t have = std::min(piece, received.size());; have = std::min(have + piece, received.size())) {
        scan = scanHead(received.substr(0, have), kMaxHead, maxLines, &progress);
        const HeadScan once = scanHead(received.substr(0, have), kMaxHead, maxLines);
        FUZZ_CHECK(sameScan(scan, once), QStringLiteral("piecewise scan differs at %1 bytes").arg(have));
        if (scan.state != HeadScan::State::Incomplete || have == received.size())
            break;
    }
    if (scan.state != HeadScan::State::Complete)
        return 0;
    FUZZ_CHECK(scan.headEnd > 0 && scan.headEnd <= std::min(received.size(), kMaxHead), "head end outside the bytes");
    FUZZ_CHECK(received[scan.headEnd - 1] == '\n', "head does not end with a line end");

    constexpr std::size_t kMaxBody = 1 << 20;
    const std::string_view head = received.substr(0, scan.headEnd);
    const HeadCheck check = checkHead(head, kMaxBody);
    if (check.status != 0) {
        FUZZ_CHECK(check.status >= 400 && check.status < 500, QString::number(check.status));
        const std::string answer = plainErrorResponse(check.status, check.message);
        FUZZ_CHECK(answer.rfind("HTTP/1.1 " + std::to_string(check.status) + " ", 0) == 0, "status line");
        const std::size_t blank = answer.find("\r\n\r\n");
        FUZZ_CHECK(blank != std::string::npos, "no end of head in the answer");
        const std::string body = answer.substr(blank + 4);
        FUZZ_CHECK(answer.find("Content-Length: " + std::to_string(body.size()) + "\r\n") != std::string::npos,
                   "Content-Length differs from the body");
        return 0;
    }
    FUZZ_CHECK(check.contentLength <= kMaxBody, "body limit passed");
    // The reactor overwrites the header name at these offsets in place.
    if (check.rangeAt != std::string_view::npos)
        FUZZ_CHECK(startsWithIgnoringCase(head, check.rangeAt, "range"), "rangeAt is not a Range header");
    if (check.expectContinueAt != std::string_view::npos)
        FUZZ_CHECK(startsWithIgnoringCase(head, check.expectContinueAt, "expect"), "expectContinueAt is not Expect");
    return 0;
}

// "size\nRange header": a parsed range lies inside the file.
int fuzzByteRange(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::string> fields = splitFields(data, size, 2);
    errno = 0;
    std::uint64_t fileSize = std::strtoull(fields[0].c_str(), nullptr, 10);
    if (errno == ERANGE)
        fileSize = UINT64_MAX;
    const ByteRange range = resolveRange(fields[1], fileSize);
    switch (range.kind) {
    case ByteRange::Kind::Partial:
        FUZZ_CHECK(fileSize > 0 && range.first <= range.last && range.last < fileSize,
                   QStringLiteral("%1-%2 of %3").arg(range.first).arg(range.last).arg(fileSize));
        break;
    case ByteRange::Kind::Unsatisfiable:
    case ByteRange::Kind::Whole: break;
    }
    return 0;
}

// A request body as the routes read it: depth check, object, typed members,
// and the answer text that may echo it.
int fuzzJsonBody(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const JsonShape shape = checkJson(text, kMaxJsonDepth);
    const Json plain = Json::parse(text, nullptr, false);
    if (shape == JsonShape::Ok)
        FUZZ_CHECK(!plain.is_discarded(), "depth check passed text the parser refuses");
    if (shape == JsonShape::Invalid)
        FUZZ_CHECK(plain.is_discarded(), "depth check refused text the parser reads");

    httplib::Request req;
    req.body = text;
    Json body;
    try {
        body = parseJsonObject(req);
    } catch (const HttpFailure& failure) {
        checkRefusal(failure, {400});
        FUZZ_CHECK(shape != JsonShape::Ok || !plain.is_object(), "a valid object was refused");
        return 0;
    }
    FUZZ_CHECK(shape == JsonShape::Ok && body.is_object(), "parseJsonObject took what the check refused");
    for (const char* key : {"username", "password", "kind", "order_id", "status"}) {
        try {
            requireString(body, key);
        } catch (const HttpFailure& failure) {
            checkRefusal(failure, {400});
        }
        try {
            optionalString(body, key);
        } catch (const HttpFailure& failure) {
            checkRefusal(failure, {400});
        }
    }
    // Whatever a body holds, an answer carrying it is valid JSON.
    const std::string answer = jsonText(body);
    FUZZ_CHECK(!Json::parse(answer, nullptr, false).is_discarded(), "answer text is not JSON");
    return 0;
}

// A ticket picture: byte 0 '!' gives the Base64 text itself, anything else
// has the rest of the input encoded (so the decoder sees real pictures).
int fuzzScreenshot(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    ensureQtApplication();
    const QByteArray rest = bytesOf(data + 1, size - 1);
    const std::string base64 = data[0] == '!' ? rest.toStdString() : rest.toBase64().toStdString();
    try {
        const qsizetype decoded = checkScreenshot(base64);
        FUZZ_CHECK(decoded > 0 && decoded <= kMaxScreenshotBytes, QString::number(decoded));
        if (data[0] != '!')
            FUZZ_CHECK(decoded == rest.size(), "decoded size differs from the picture");
    } catch (const HttpFailure& failure) {
        checkRefusal(failure, {400, 413});
    }
    return 0;
}

// An uploaded picture (byte 0: 'i' an icon, 'g' a gallery picture, else a cover): what is stored
// is a real picture within its side limit, under its content hash.
int fuzzPictureIntake(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    ensureQtApplication();
    static QTemporaryDir media;
    const QString kind = data[0] == 'i' ? QStringLiteral("icon")
                         : data[0] == 'g' ? QStringLiteral("gallery")
                                          : QStringLiteral("cover");
    const QByteArray bytes = bytesOf(data + 1, size - 1);
    const QString type = pictureTypeOf(bytes);
    try {
        const StoredPicture picture = storePicture(media.path(), bytes, kind);
        FUZZ_CHECK(!type.isEmpty(), "stored bytes of no known type");
        static const QRegularExpression name(QStringLiteral("^uploads/[0-9a-f]{64}\\.(png|jpg|webp|gif)$"));
        FUZZ_CHECK(name.match(picture.relativePath).hasMatch(), picture.relativePath);
        const int limit = kind == QLatin1String("icon") ? kIconSide : kPictureSide;
        FUZZ_CHECK(!picture.size.isEmpty() && qMax(picture.size.width(), picture.size.height()) <= qMax(limit, 1),
                   QStringLiteral("%1x%2").arg(picture.size.width()).arg(picture.size.height()));
        const QString path = QDir(media.path()).filePath(picture.relativePath);
        FUZZ_CHECK(QFile::exists(path), "stored picture missing");
        QFile::remove(path);
    } catch (const HttpFailure& failure) {
        checkRefusal(failure, {400, 413});
    }
    return 0;
}

// "timestamp\nsignature\nbody": only the signature made with the key over
// this timestamp and body verifies; the body is then read as the route does.
int fuzzPaymentNotify(const std::uint8_t* data, std::size_t size)
{
    static const QByteArray key("fuzz-notification-key-0123456789");
    const std::vector<std::string> fields = splitFields(data, size, 3);
    const std::string& stamp = fields[0];
    const std::string& signature = fields[1];
    const std::string& bodyText = fields[2];
    if (stamp.empty() || stamp.size() > 12 || stamp.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const long long timestamp = std::stoll(stamp);
    const std::string expected = signNotification(key, timestamp, bodyText);
    FUZZ_CHECK(isLowerHex(expected, 64), QString::fromStdString(expected));
    FUZZ_CHECK(verifyNotification(key, timestamp, bodyText, expected), "own signature refused");
    if (verifyNotification(key, timestamp, bodyText, signature))
        FUZZ_CHECK(lowered(signature) == expected, QString::fromStdString(signature));
    // The body of a confirmation, whatever its signature (the check above
    // comes first in the route, but this is what a key holder can send).
    httplib::Request req;
    req.body = bodyText;
    try {
        const Json body = parseJsonObject(req);
        requireString(body, "order_id");
        requireString(body, "trade_no");
        requireString(body, "status");
        const auto amount = body.find("amount_cents");
        if (amount != body.end() && amount->is_number_integer())
            (void)amount->get<long long>();
    } catch (const HttpFailure& failure) {
        checkRefusal(failure, {400});
    }
    return 0;
}

// "path\nexpires\nsignature" of a file host address.
int fuzzSignedUrl(const std::uint8_t* data, std::size_t size)
{
    static const UrlSigner signer(QByteArray(32, '\x5a'));
    const std::vector<std::string> fields = splitFields(data, size, 3);
    const std::string& path = fields[0];
    const std::string& expiresText = fields[1];
    const std::string& signature = fields[2];
    if (expiresText.empty() || expiresText.size() > 18 ||
        expiresText.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const qint64 expires = std::stoll(expiresText);
    const std::string expected = signer.sign(path, expires);
    FUZZ_CHECK(isLowerHex(expected, 64), QString::fromStdString(expected));
    FUZZ_CHECK(signer.verify(path, expires, expected), "own signature refused");
    if (signer.verify(path, expires, signature))
        FUZZ_CHECK(lowered(signature) == expected, QString::fromStdString(signature));
    // One byte more or less never verifies.
    FUZZ_CHECK(!signer.verify(path + "/", expires, expected), "signature covers a longer path");
    return 0;
}

}  // namespace kestrel::fuzz
