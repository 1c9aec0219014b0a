/*
 * Checks picture files by extension, size and leading bytes, and copies accepted ones into a
 * folder below the data directory. Both coroutines do their file work through onWorker and share
 * validateProductImageFile, which signals a refusal by throwing.
 */
#include "admin/product_images.h"
#include "admin/resource_editor_state.h"
#include "core/on_worker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace kestrel {

namespace {

// The length test makes a file shorter than the signature a plain mismatch.
bool startsWith(const QByteArray& head, const char* bytes, qsizetype size, qsizetype offset = 0)
{
    return head.size() >= offset + size && head.mid(offset, size) == QByteArray(bytes, size);
}

// With no separator both searches give -1, so the cut falls at 0 and the whole path is returned.
QString lastSegment(const QString& path)
{
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

}  // namespace

void validateProductImageFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        throw EditorError(QStringLiteral("请选择一张图片文件，不支持文件夹。"));
    static const QRegularExpression names(QStringLiteral("\\.(png|jpe?g|webp|gif)$"),
                                          QRegularExpression::CaseInsensitiveOption);
    const auto match = names.match(lastSegment(path));
    if (!match.hasMatch())
        throw EditorError(QStringLiteral("仅支持 PNG、JPG、WEBP 或 GIF 图片。"));
    if (info.size() < 1 || info.size() > kMaxProductImageBytes)
        throw EditorError(QStringLiteral("图片大小必须大于 0 且不超过 5 MB。"));
    QByteArray head;
    {
        QFile file(path);  // closed when the block ends, whatever happens
        if (!file.open(QIODevice::ReadOnly))
            throw FormatError(file.errorString());
        // Twelve bytes cover the longest check: WEBP has "RIFF" at 0 and "WEBP" at 8 to 11, and
        // the four bytes between are not compared.
        head = file.read(12);
    }
    // The extension picks the signature, so a PNG renamed to .jpg is refused.
    const QString ext = match.captured(1).toLower();
    bool ok = false;
    if (ext == QLatin1String("png"))
        ok = startsWith(head, "\x89PNG\r\n\x1a\n", 8);
    else if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg"))
        ok = startsWith(head, "\xff\xd8\xff", 3);
    else if (ext == QLatin1String("gif"))
        ok = startsWith(head, "GIF87a", 6) || startsWith(head, "GIF89a", 6);
    else if (ext == QLatin1String("webp"))
        ok = head.size() == 12 && startsWith(head, "RIFF", 4) && startsWith(head, "WEBP", 4, 8);
    if (!ok)
        throw EditorError(QStringLiteral("文件内容与图片格式不符，请选择有效的图片。"));
}

QString productImageCopyName(const QString& prefix, qint64 ms, const QString& path)
{
    // The extension keeps its case: prefix "icon", ms 1000 and "a/b.JPG" give "icon-1000.JPG".
    // Without a dot it falls back to png.
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QStringLiteral("png") : path.mid(dot + 1);
    return prefix + QLatin1Char('-') + QString::number(ms) + QLatin1Char('.') + ext;
}

QCoro::Task<QString> copyProductImage(QString path, QString dataDir, QString folder, QString prefix, qint64 ms)
{
    // Captures copies, so the work does not refer to the coroutine's parameters.
    auto work = [=]() -> QString {
        validateProductImageFile(path);
        const QString dir = QDir(dataDir).filePath(folder);
        if (!QDir().mkpath(dir))
            throw FormatError(QStringLiteral("无法创建图片文件夹：") + dir);
        // Never over an earlier copy: a later millisecond instead.
        for (qint64 at = ms; at < ms + 1000; ++at) {
            // If ms is 5000 and the names for 5000 and 5001 exist, the copy gets 5002.
            const QString target = QDir(dir).filePath(productImageCopyName(prefix, at, path));
            if (QFileInfo::exists(target))
                continue;
            QFile source(path);
            // QFile::copy does not overwrite, so a target that appears after the exists test ends
            // in an error.
            if (!source.copy(target))
                throw FormatError(source.errorString());
            return target;
        }
        // Reached only when all 1000 candidate names are taken.
        throw FormatError(QStringLiteral("无法复制图片：") + path);
    };
    co_return co_await onWorker(std::move(work));
}

QCoro::Task<void> validateProductImages(QStringList paths)
{
    // Stops at the first file that fails; an empty list passes.
    auto work = [paths]() {
        for (const QString& path : paths)
            validateProductImageFile(path);
        return true;
    };
    co_await onWorker(std::move(work));
}

}  // namespace kestrel
