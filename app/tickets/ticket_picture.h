#pragma once
// The picture attached to a ticket: read off the UI thread, size-checked
// before anything is sent, and given as standard Base64.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace kestrel {

// The most a ticket picture may hold; the gateway refuses larger ones too.
inline constexpr qint64 kMaxTicketPictureBytes = 4 * 1024 * 1024;

// The file as standard Base64 (RFC 4648 alphabet, padded). Fails with the
// state error "图片不能超过 4 MB。" for a larger file, with the file system's
// own text when it cannot be read.
QCoro::Task<QByteArray> readTicketPicture(QString path);

// Strict standard Base64 back to bytes; nothing for text that is not.
std::optional<QByteArray> decodeTicketPicture(const QByteArray& base64);
std::optional<QByteArray> decodeTicketPicture(const QString& base64);

}  // namespace kestrel
