#pragma once
// Copying between two open files inside the kernel, without the bytes passing
// through user space: several times faster than read-and-write on a busy
// machine, and what cp itself uses.
#include "platform/platform_export.h"

#include <QtGlobal>

class QFile;
class QString;

namespace kestrel {

// Moves up to `maxBytes` from the current offset of `in` to the current
// offset of `out` and advances both. Gives the bytes moved (0 at the end of
// `in`), -1 when this system or these files cannot copy in the kernel (the
// caller reads and writes instead; nothing was moved), or -2 on a failure
// with `errorText` set. Open both files unbuffered: the descriptors' offsets
// move underneath QFile.
KESTREL_PLATFORM_API qint64 kernelCopy(QFile& in, QFile& out, qint64 maxBytes, QString* errorText);

}  // namespace kestrel
