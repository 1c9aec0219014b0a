/*
 * Copies one chunk between two open files with Linux's copy_file_range and tells the caller
 * through the result when it must copy by itself.
 */
#include "platform/kernel_copy.h"

#include <QFile>
#include <QString>

#if defined(Q_OS_LINUX)
#include <cerrno>
#include <cstring>
#include <unistd.h>
#endif

namespace kestrel {

qint64 kernelCopy(QFile& in, QFile& out, qint64 maxBytes, QString* errorText)
{
#if defined(Q_OS_LINUX)
    // Data still waiting in QFile's write buffer would land after the bytes copied here.
    if (in.handle() < 0 || out.handle() < 0 || out.bytesToWrite() > 0)
        return -1;
    for (;;) {
        // Null offsets make the kernel use and advance both descriptors' own positions.
        const ssize_t moved = ::copy_file_range(in.handle(), nullptr, out.handle(), nullptr, size_t(maxBytes), 0);
        if (moved >= 0)
            return qint64(moved);
        if (errno == EINTR)
            continue;
        if (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF)
            return -1;
        if (errorText)
            *errorText = QString::fromLocal8Bit(std::strerror(errno));
        return -2;
    }
#else
    Q_UNUSED(in);
    Q_UNUSED(out);
    Q_UNUSED(maxBytes);
    Q_UNUSED(errorText);
    return -1;
#endif
}

}  // namespace kestrel
