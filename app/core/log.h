#pragma once
// The client's logging category. Background failures are dropped on purpose;
// they are written here at debug level, which is off unless enabled with
// QT_LOGGING_RULES="kestrel.*.debug=true". No secret is ever written.
#include <QLoggingCategory>

namespace kestrel {

Q_DECLARE_LOGGING_CATEGORY(lcBackground)

}  // namespace kestrel
