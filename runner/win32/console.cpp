/*
 * Points stdout and stderr at a console when they have no usable target of their own. The need is
 * decided for both before attaching, since attaching can change the standard handles.
 */
#include "win32/runner_win32.h"
#include "win32/win32_setup.h"

#include <cstdio>
#include <iostream>

namespace kestrel::runner {

namespace {
// A stream the parent already redirected (file, pipe) is left alone.
bool needsConsole(DWORD which)
{
    const HANDLE h = GetStdHandle(which);
    return h == nullptr || h == INVALID_HANDLE_VALUE || GetFileType(h) == FILE_TYPE_UNKNOWN;
}

void reopen(FILE* stream)
{
    FILE* ignored = nullptr;
    if (freopen_s(&ignored, "CONOUT$", "w", stream) == 0)
        setvbuf(stream, nullptr, _IONBF, 0);
}
}  // namespace

void attachConsole()
{
    const bool out = needsConsole(STD_OUTPUT_HANDLE);
    const bool err = needsConsole(STD_ERROR_HANDLE);
    if (!out && !err)
        return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) {
        if (!IsDebuggerPresent() || !AllocConsole())
            return;
    }
    if (out)
        reopen(stdout);
    if (err)
        reopen(stderr);
    std::ios::sync_with_stdio();
    // Output tried before a console existed may have left an error state, in which the stream
    // drops everything written.
    std::cout.clear();
    std::cerr.clear();
}

}  // namespace kestrel::runner
