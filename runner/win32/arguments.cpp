/*
 * Turns the wide command line into UTF-8 strings without the program name; a failed split gives an
 * empty list.
 */
#include "win32/runner_win32.h"
#include "win32/win32_setup.h"

#include <shellapi.h>

namespace kestrel::runner {

std::vector<std::string> commandLineArguments()
{
    std::vector<std::string> out;
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv)
        return out;
    for (int i = 1; i < count; ++i) {
        const int len = static_cast<int>(wcslen(argv[i]));
        const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], len, nullptr, 0, nullptr, nullptr);
        // An empty argument has n = 0 and is still pushed as an empty string, so later arguments
        // keep their positions.
        std::string arg(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
        if (n > 0)
            WideCharToMultiByte(CP_UTF8, 0, argv[i], len, arg.data(), n, nullptr, nullptr);
        out.push_back(std::move(arg));
    }
    LocalFree(argv);
    return out;
}

}  // namespace kestrel::runner
