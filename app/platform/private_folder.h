#pragma once
// A folder for this user alone inside a possibly shared one (the system's
// temporary folder), for files that will be run.
#include "platform/platform_export.h"

#include <QString>

namespace kestrel {

// Creates `path` with its parents. Where the temporary folder is shared by
// all users (POSIX /tmp), another user could have made the folder first, or a
// link in its place, and then swap a verified file: the folder must be a real
// directory owned by this user, and is closed to everyone else. Returns false
// with a reason otherwise.
KESTREL_PLATFORM_API bool makePrivateFolder(const QString& path, QString* error);

}  // namespace kestrel
