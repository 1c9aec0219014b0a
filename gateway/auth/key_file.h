#pragma once

#include <QByteArray>
#include <QString>

namespace kestrel::gw {

// A secret key kept in a file of its own (mode 0600): read when it exists,
// otherwise made from 32 random bytes. Processes starting at the same moment
// agree on one. Empty (with a reason) on failure or a file of another size.
QByteArray loadOrCreateKeyFile(const QString &path, QString *error);

} // namespace kestrel::gw
