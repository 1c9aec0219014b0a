#pragma once
// Publishing a client release from the console: what "/updates/latest"
// answers from then on. No checks on the client; the gateway judges.
#include "model/json.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace kestrel {

class AdminCalls;

inline constexpr char kDefaultPublishVersion[] = "0.10.49";

struct ReleaseDraft {
    QString version;
    QString releaseUrl;
    QString notes;
    bool mandatory = false;
    QString platform = QStringLiteral("windows");  // "windows" or "android"
    QString sha256;
    QString signature;  // Base64, the installer's .sig; empty for an unsigned release
};

// The request body: version, release_url, notes, sha256, platform, mandatory,
// in that order, texts trimmed, then signature when there is one.
Json releasePayload(const ReleaseDraft& draft);

// POST /admin/update; the answer of the call.
QCoro::Task<Json> publishUpdate(AdminCalls& admin, ReleaseDraft draft);

}  // namespace kestrel
