/*
 * Stops the process on a broken property, sets up the Qt application on first need and cuts raw
 * input into text fields for the fuzz targets.
 */
#include "fuzz_support.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace kestrel::fuzz {

void failed(const char* file, int line, const char* condition, const QString& detail)
{
    // The detail is cut to 2000 characters, and stderr is flushed because abort() need not do it.
    std::fprintf(stderr, "%s:%d: property broken: %s\n  %s\n", file, line, condition,
                 detail.left(2000).toUtf8().constData());
    std::fflush(stderr);
    std::abort();
}

void ensureQtApplication()
{
    if (QCoreApplication::instance())
        return;
    // Static, because QCoreApplication keeps referring to argc and argv for its whole life.
    static int argc = 1;
    static char name[] = "kestrel_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
}

std::vector<std::string> splitFields(const std::uint8_t* data, std::size_t size, int count)
{
    std::vector<std::string> fields;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    for (int i = 0; i < count - 1; ++i) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            fields.push_back(text.substr(start));
            // From here on the remaining fields come out empty: "a" with a count of 3 gives "a",
            // "", "".
            start = text.size();
            continue;
        }
        fields.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    fields.push_back(start < text.size() ? text.substr(start) : std::string());
    return fields;
}

}  // namespace kestrel::fuzz
