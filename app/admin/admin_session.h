#pragma once
// The administrator's session: the token the console's calls carry, kept in
// memory only, and the three calls every console request goes through.
#include "core/admin_calls.h"
#include "core/credentials.h"
#include "model/json.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>

namespace kestrel {

// The most a console picture may hold; exactly this many bytes is accepted.
inline constexpr qint64 kMaxConsoleImageBytes = 5 * 1024 * 1024;

class AdminSession : public QObject, public Credentials, public AdminCalls {
    Q_OBJECT
public:
    using QObject::QObject;

    std::optional<QString> token() const override { return m_token; }
    bool signedIn() const { return m_token.has_value(); }
    void setToken(std::optional<QString> token);
    // A refused token ends the session, unless a newer one replaced it meanwhile.
    void tokenRefused(const QString& tokenUsed) override;

    // A JSON request to an admin endpoint; the answer must be a JSON object.
    // GET sends no body; POST sends `payload`, or {} without one.
    QCoro::Task<Json> call(QString path, bool get = false, std::optional<Json> payload = std::nullopt) override;
    // A JSON POST whose answer is not read.
    QCoro::Task<void> cloudPost(QString path, Json body);
    // Uploads one local picture for `ownerId` and gives the URL it is served under.
    QCoro::Task<QString> uploadImage(QString ownerId, QString kind, QString localPath);

signals:
    void changed();

private:
    std::optional<QString> m_token;
};

// Fails with "管理员操作需要 HTTPS 连接。" where the token or a password would
// travel in the clear.
void requireSecretsProtected(const QUrl& base);

}  // namespace kestrel
