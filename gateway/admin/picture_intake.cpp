/*
 * Turns an administrator's upload into a picture file named by its content hash, and answers with
 * its address. handlePictureUpload unpacks the JSON and Base64, storePicture does the checking,
 * scaling and writing, and an audit row follows once the file is in place. The checks run from
 * cheap to costly: byte count, leading bytes, header dimensions, then a full decode. Decoding is
 * limited across all requests by one shared semaphore.
 */
#include "picture_intake.h"

#include "../tickets/screenshot.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

#include <atomic>
#include <chrono>
#include <semaphore>

namespace kestrel::gw {

namespace {

// Decoding takes memory in proportion to the pixels (up to 160 MB for
// 40 megapixels): two at a time, and a short wait before turning away.
std::counting_semaphore<kParallelDecodes> decodeSlots(kParallelDecodes);
std::atomic<qint64> decodeCount{0};

const std::string kNotPicture = "图片格式不受支持：只接受 PNG、JPEG、WebP 或 GIF。";
const std::string kUnreadable = "图片无法读取，文件可能已损坏。";
const std::string kTooBig = "封面或图标不能超过 5 MB。";

class DecodeSlot {
public:
    // When the wait runs out the constructor throws, so the destructor does not run and no permit
    // is released that was never taken. Copying is deleted for the same reason: each acquire must
    // match one release.
    DecodeSlot()
    {
        if (!decodeSlots.try_acquire_for(std::chrono::seconds(3)))
            throw HttpFailure(503, "图片处理繁忙，请稍后再试。", {{"Retry-After", "2"}});
    }
    ~DecodeSlot() { decodeSlots.release(); }
    DecodeSlot(const DecodeSlot&) = delete;
    DecodeSlot& operator=(const DecodeSlot&) = delete;
};

// Standard Base64 with padding and nothing else: no blanks, no URL-safe
// letters, no missing or misplaced "=".
bool strictBase64(const std::string& text)
{
    // With the length a multiple of 4, "=" may stand only in the last place, or in the last two
    // together: "QUI=" and "QQ==" pass, "QQ=A" and "Q===" do not.
    if (text.empty() || text.size() % 4 != 0)
        return false;
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                            c == '/';
        if (letter)
            continue;
        if (c == '=' && (i == n - 1 || (i == n - 2 && text[n - 1] == '=')))
            continue;
        return false;
    }
    return true;
}

QByteArray encode(const QImage& image, const char* format, int quality)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    // An empty result is the only sign of a failed write; the caller must check for it.
    if (!writer.write(image))
        return {};
    return out;
}

}  // namespace

qint64 picturesDecoded()
{
    return decodeCount.load();
}

QString pictureTypeOf(const QByteArray& b)
{
    if (b.startsWith("\x89PNG\r\n\x1a\n"))
        return QStringLiteral("png");
    if (b.size() >= 3 && uchar(b[0]) == 0xFF && uchar(b[1]) == 0xD8 && uchar(b[2]) == 0xFF)
        return QStringLiteral("jpeg");
    // RIFF is a general container: bytes 0-3 name it, 4-7 hold a length, and only bytes 8-11 tell
    // WebP from other RIFF files.
    if (b.size() >= 12 && b.startsWith("RIFF") && b.mid(8, 4) == "WEBP")
        return QStringLiteral("webp");
    if (b.startsWith("GIF87a") || b.startsWith("GIF89a"))
        return QStringLiteral("gif");
    return {};
}

StoredPicture storePicture(const QString& mediaRoot, const QByteArray& bytes, const QString& kind)
{
    if (bytes.size() > kMaxPictureBytes)
        throw HttpFailure(413, kTooBig);
    const QString type = pictureTypeOf(bytes);
    if (type.isEmpty())
        throw HttpFailure(400, kNotPicture);
    if (!pngChunksFit(bytes))
        throw HttpFailure(400, kUnreadable);

    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // The format comes from the bytes, never from a name or a guess.
    QImageReader reader(&buffer, type.toLatin1());
    reader.setAutoTransform(true);
    // 40,000,000 pixels at 4 bytes are 152 whole MiB, plus 8 spare gives 160. The setting is
    // static in Qt, so it holds for every QImageReader in the process.
    reader.setAllocationLimit(int(kMaxPicturePixels * 4 / (1024 * 1024)) + 8);  // MiB
    // The header first: a picture that would be too large is refused here,
    // before any pixel memory is taken.
    const QSize header = reader.size();
    if (!header.isValid() || header.isEmpty())
        throw HttpFailure(400, kUnreadable);
    // Both limits count: 12000x3000 is 36 million pixels and passes, while 12000x12000 keeps to
    // the side limit but has 144 million.
    if (header.width() > kMaxPictureSide || header.height() > kMaxPictureSide ||
        qint64(header.width()) * header.height() > kMaxPicturePixels)
        throw HttpFailure(400, "图片尺寸过大：每边不超过 12000 像素，总计不超过 4000 万像素。");

    // Any kind other than "icon" gets the larger limit; the accepted kinds are checked in
    // handlePictureUpload, not here.
    const int limit = kind == QLatin1String("icon") ? kIconSide : kPictureSide;
    QByteArray stored = bytes;
    QString suffix = type == QLatin1String("jpeg") ? QStringLiteral("jpg") : type;
    QSize size = header;
    {
        DecodeSlot slot;
        // Counted before the read, so a picture whose decoding then fails is included, while one
        // refused by its header is not.
        decodeCount.fetch_add(1);
        if (qMax(header.width(), header.height()) > limit) {
            // Large pictures: let the decoder scale (JPEG decodes at a fraction
            // of the size), then finish with a smooth scale.
            const QSize target = header.scaled(limit, limit, Qt::KeepAspectRatio);
            // Halves while both sides stay at or above the target, so the final step only ever
            // shrinks. A 4000x3000 JPEG with limit 1920 has target 1920x1440: one halving gives
            // 2000x1500, another would fall below it.
            QSize coarse = header;
            while (coarse.width() / 2 >= target.width() && coarse.height() / 2 >= target.height())
                coarse /= 2;
            if (type == QLatin1String("jpeg") && coarse != header)
                reader.setScaledSize(coarse);
        }
        QImage image = reader.read();
        if (image.isNull())
            throw HttpFailure(400, kUnreadable);
        // Brings the coarse JPEG, or a full-size picture of another type, down to the exact limit.
        if (qMax(image.width(), image.height()) > limit) {
            image = image.scaled(QSize(limit, limit), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
        // A picture that keeps its header size is stored byte for byte as uploaded. A differing
        // size means it was scaled, or turned by a quarter through auto-transform, and the pixels
        // must be encoded anew. JPEG cannot hold transparency, so pictures with an alpha channel
        // become PNG; the suffix follows the new format.
        if (image.size() != header) {
            const bool alpha = image.hasAlphaChannel();
            stored = alpha ? encode(image, "png", -1) : encode(image.convertToFormat(QImage::Format_RGB32), "jpeg", 88);
            suffix = alpha ? QStringLiteral("png") : QStringLiteral("jpg");
            if (stored.isEmpty())
                throw HttpFailure(500, "图片保存失败。");
        }
        size = image.size();
    }

    // The hash covers the bytes as stored, after any re-encoding, not the bytes as uploaded.
    const QString name = QString::fromLatin1(QCryptographicHash::hash(stored, QCryptographicHash::Sha256).toHex()) +
                         QLatin1Char('.') + suffix;
    const QString relative = QStringLiteral("uploads/") + name;
    const QString path = QDir(mediaRoot).filePath(relative);
    // The name is derived from the content, so an existing file already holds this picture and is
    // left alone. QSaveFile writes to a temporary file and renames it on commit, so a failed write
    // leaves no partial picture under the final name.
    if (!QFileInfo::exists(path)) {
        QDir().mkpath(QFileInfo(path).path());
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(stored) != stored.size() || !file.commit())
            throw HttpFailure(500, "图片保存失败。");
    }
    return StoredPicture{relative, size};
}

void handlePictureUpload(RouteContext& ctx, const httplib::Request& req, httplib::Response& res,
                         const AdminIdentity& admin, bool viaTls)
{
    const Json body = parseJsonObject(req);
    const QString packId = optionalString(body, "pack_id");
    const QString kind = requireString(body, "kind");
    const QString fileName = optionalString(body, "file_name");  // only ever logged
    if (kind != QLatin1String("icon") && kind != QLatin1String("cover") && kind != QLatin1String("gallery"))
        throw HttpFailure(400, "kind 只能是 icon、cover 或 gallery。");
    if (!body.contains("data_base64") || !body["data_base64"].is_string())
        throw HttpFailure(400, "data_base64 必须是字符串。");
    const std::string& base64 = body["data_base64"].get_ref<const std::string&>();
    // A quick bound before decoding: 5,242,880 bytes allow 6,990,508 characters. That rounds up to
    // whole groups and can let 5,242,881 bytes through, so storePicture checks the decoded size
    // again.
    if (base64.size() > size_t((kMaxPictureBytes + 2) / 3 * 4))
        throw HttpFailure(413, kTooBig);
    if (!strictBase64(base64))
        throw HttpFailure(400, "图片不是有效的 Base64 数据。");
    // Read in place: the text lives in `body` for this whole function, and a
    // copy of several MiB per upload adds up when four arrive at once.
    const QByteArray text = QByteArray::fromRawData(base64.data(), qsizetype(base64.size()));
    const auto decoded =
        QByteArray::fromBase64Encoding(text, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        throw HttpFailure(400, "图片不是有效的 Base64 数据。");

    const StoredPicture picture = storePicture(ctx.mediaRoot, decoded.decoded, kind);

    // Reached only after storePicture returns, so refused uploads leave no row here; a repeated
    // upload of the same picture does.
    AuditEntry audit;
    audit.adminId = admin.id;
    audit.adminName = admin.username;
    audit.action = QStringLiteral("image.upload");
    audit.target = packId.left(128);
    // The file name is the caller's text and goes in last, so a "%3" inside it is not taken for a
    // placeholder by a later arg().
    audit.summary = QStringLiteral("%1 %2 %3x%4 (%5 bytes; sent as \"%6\")")
                        .arg(kind, picture.relativePath)
                        .arg(picture.size.width())
                        .arg(picture.size.height())
                        .arg(decoded.decoded.size())
                        .arg(fileName.left(80));
    audit.address = fromStd(admin.address);
    audit.atMs = ctx.nowMs();
    ctx.storage.admins().writeAudit(audit);

    // HTTPS whenever the station has it: pictures are shown by clients that
    // only load them over HTTPS.
    const std::string base = publicBase(ctx, req, viaTls, true);
    sendJson(res, 200, Json{{"url", base + "/media/" + toStd(picture.relativePath)}});
}

}  // namespace kestrel::gw
