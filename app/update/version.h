#pragma once
#include <QString>

namespace kestrel {

// Compares the first three dotted parts as decimal integers (a part that is
// not a number, or is missing, counts 0); later parts are ignored.
bool isNewerVersion(const QString& published, const QString& current);

}  // namespace kestrel
