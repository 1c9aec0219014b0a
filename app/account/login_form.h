#pragma once
// The sign-in form's checks, apart from any widget so they can be tested as a table.
#include <QString>

namespace kestrel {

enum class SignInField { None, Name, Password, Confirm };

struct SignInCheck {
    QString message;                        // empty when the form may be sent
    SignInField field = SignInField::None;  // the field to focus
    bool ok() const { return field == SignInField::None; }
};

// The name is judged trimmed; the password exactly as typed.
SignInCheck validateSignIn(const QString& name, const QString& password, const QString& confirm, bool registering);

}  // namespace kestrel
