/*
 * Wraps the system calls behind a durable write: flushing a file to the disk and renaming over an
 * existing one.
 */
#include "platform/durable_file.h"

#include <filesystem>
#include <system_error>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kestrel {

bool syncToDisk(QFileDevice& file)
{
    // Qt's own buffer must reach the system first, since the sync below covers only what the
    // system already holds.
    if (!file.flush())
        return false;
#ifdef Q_OS_WIN
    return ::_commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

bool replaceFile(const QString& from, const QString& to, QString* error)
{
    std::error_code code;
    std::filesystem::rename(std::filesystem::path(from.toStdWString()), std::filesystem::path(to.toStdWString()), code);
    if (code && error)
        *error = QString::fromStdString(code.message());
    return !code;
}

}  // namespace kestrel
