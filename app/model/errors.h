#pragma once
// The three kinds of failure an operation raises. what() holds the text form
// that pages show after their own prefix.
#include <QString>
#include <exception>
#include <stdexcept>

namespace kestrel {

class KestrelError : public std::runtime_error {
public:
    explicit KestrelError(const QString& textForm) : std::runtime_error(textForm.toStdString()) {}
};

// A status outside the operation's accepted set.
class HttpError : public KestrelError {
public:
    explicit HttpError(const QString& message)
        : KestrelError(QStringLiteral("HttpException: ") + message), m_message(message)
    {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// A rule of the client: not signed in, wrong mode, missing field.
class StateError : public KestrelError {
public:
    explicit StateError(const QString& message)
        : KestrelError(QStringLiteral("Bad state: ") + message), m_message(message)
    {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// Transport and format failures carry the library's own text unchanged.
class FormatError : public KestrelError {
public:
    explicit FormatError(const QString& text) : KestrelError(text) {}
};

// "{label}返回 HTTP {status}：{body}" with the whole body.
HttpError gatewayError(const QString& label, int status, const QString& body);

// The text form of any caught failure.
QString errorText(const std::exception& error);
QString errorText(std::exception_ptr error);

}  // namespace kestrel
