#pragma once
// Why a download failed: a code decided where the failure was read, and the
// caught error's text form as detail.
#include "model/errors.h"

#include <QString>
#include <exception>

namespace kestrel {

enum class FailureCode {
    SessionEnded,      // the sign-in ended meanwhile
    AccountSwitched,   // another account signed in meanwhile
    ShareUnavailable,  // the netdisk share is gone or its access code changed
    FileChanged,       // the share points at another file, or its size changed
    AddressRefused,    // the file host refused or lost the address (403, 404)
    Other,
};

struct DownloadFailure {
    FailureCode code = FailureCode::Other;
    QString detail;  // the text form of what was caught
};

// Carries a code beside an error of the usual kinds, whose text form stays as it is.
class FailureCoded {
public:
    explicit FailureCoded(FailureCode code) : m_code(code) {}
    virtual ~FailureCoded() = default;
    FailureCode code() const { return m_code; }

private:
    FailureCode m_code;
};

template <typename Base>
class CodedError : public Base, public FailureCoded {
public:
    CodedError(FailureCode code, const QString& message) : Base(message), FailureCoded(code) {}
};

// The netdisk checks of the gateway name their failure at the start of the
// error text; an answer's text mapped to a code, Other when it names none.
FailureCode failureCodeOfGatewayText(const QString& text);

DownloadFailure downloadFailureOf(std::exception_ptr error);
FailureCode failureCodeOf(std::exception_ptr error);

// What a failed job shows.
QString failureText(const DownloadFailure& failure);

}  // namespace kestrel
