/*
 * Checks the form in a fixed order, name, password, then confirmation, and reports just the first
 * failure.
 */
#include "account/login_form.h"

#include <QRegularExpression>

namespace kestrel {

SignInCheck validateSignIn(const QString& name, const QString& password, const QString& confirm, bool registering)
{
    // Anchored so that the whole trimmed name must match: "abc_1" passes, "ab" and "a-bc" fail.
    static const QRegularExpression namePattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[a-zA-Z0-9_]{3,32}")));
    if (!namePattern.match(name.trimmed()).hasMatch())
        return {QStringLiteral("账号格式不正确：请使用 3–32 位英文、数字或下划线。"), SignInField::Name};
    if (password.size() < 6)
        return {QStringLiteral("密码至少需要 6 位。"), SignInField::Password};
    if (registering && password != confirm)
        return {QStringLiteral("两次输入的密码不一致。"), SignInField::Confirm};
    return {};
}

}  // namespace kestrel
