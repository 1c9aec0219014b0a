#pragma once
// Signing in as an administrator, or creating the first one with the set-up
// credential of admin_config.json.
#include <QCoro/QCoroTask>
#include <QString>

namespace kestrel {

class AdminSession;
class Catalog;

// The sign-in form's rule: a name that is not blank, a password of at least
// 8 characters (not trimmed) and, for the set-up, the same confirmation.
// The name's own rule is the gateway's.
bool adminSignInAcceptable(const QString& name, const QString& password, const QString& confirmation, bool setup);

// Sets the admin token and reloads the catalogue (now the administrator's).
// `name` is trimmed, `password` sent as typed.
QCoro::Task<void> adminLogin(AdminSession& admin, Catalog& catalog, QString name, QString password, bool setup);

}  // namespace kestrel
