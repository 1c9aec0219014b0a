#pragma once
// What every target shares: the property check that aborts, the input split
// into fields, and the one Qt application the image plugins need.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrel::fuzz {

// Aborts with the broken property: libFuzzer keeps the input as a crash.
[[noreturn]] void failed(const char* file, int line, const char* condition, const QString& detail);

#define FUZZ_CHECK(condition, detail)                                                 \
    do {                                                                              \
        if (!(condition))                                                             \
            ::kestrel::fuzz::failed(__FILE__, __LINE__, #condition, QString(detail)); \
    } while (false)

// Creates the process's QCoreApplication once (image plugins load through it).
void ensureQtApplication();

inline QByteArray bytesOf(const std::uint8_t* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// The input cut at its first `count - 1` newlines into `count` fields; the
// last takes the rest. Missing fields are empty.
std::vector<std::string> splitFields(const std::uint8_t* data, std::size_t size, int count);

}  // namespace kestrel::fuzz
