#pragma once
// The administrator's session: the token the console's calls carry.
#include "core/credentials.h"

#include <QObject>
#include <QString>
#include <optional>

namespace kestrel {

class AdminSession : public QObject, public Credentials {
    Q_OBJECT
public:
    using QObject::QObject;

    std::optional<QString> token() const override { return m_token; }
    bool signedIn() const { return m_token.has_value(); }
    void setToken(std::optional<QString> token)
    {
        if (m_token == token)
            return;
        m_token = std::move(token);
        emit changed();
    }

signals:
    void changed();

private:
    std::optional<QString> m_token;
};

}  // namespace kestrel
