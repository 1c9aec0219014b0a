#pragma once
// Downloading a release installer: HTTPS only with the certificate checked,
// streamed to a partial file with its SHA-256 (and, in a build with a release
// key, its signature) computed on the way, and kept only when both match.
#include "update/release_trust.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

namespace kestrel {

// Bytes received so far and the total (-1 when the server gives none).
using UpdateProgressReport = std::function<void(qint64 received, qint64 total)>;

struct UpdateDownloadLimits {
    qint64 readBufferBytes = 256 * 1024;               // what the socket may hold unread
    int stallMs = 60000;                               // no byte for this long ends the download
    qint64 maxBytes = qint64(2) * 1024 * 1024 * 1024;  // no installer is larger
};

// Returns the verified installer kestrel-{v}.exe in the update folder.
// `version` gives {v} and is the version the signature must name. When `cancelWith` is destroyed the transfer stops
// (the partial file stays; the next attempt removes it). Throws StateError,
// HttpError or FormatError with the texts the dialog shows.
QCoro::Task<QString> downloadUpdate(QString address, QString digest, std::optional<QString> version,
                                    ReleaseTrust trust, UpdateProgressReport report, QPointer<QObject> cancelWith = nullptr,
                                    UpdateDownloadLimits limits = {});

}  // namespace kestrel
