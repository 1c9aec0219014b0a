#pragma once
// Writing a file so that it survives a power cut once the call returns.
#include <QFileDevice>
#include <QString>

namespace kestrel {

// Pushes what `file` holds to the disk itself, not just the system's cache.
bool syncToDisk(QFileDevice& file);

// Moves `from` over `to` in one step, replacing `to` when it exists; the
// reason in `error` when it fails.
bool replaceFile(const QString& from, const QString& to, QString* error);

}  // namespace kestrel
