/*
 * Starts Windows programs from UTF-8 text and converts between UTF-8 and UTF-16 for the system
 * calls. startDetached() resolves the program name, builds a quoted command line and passes both
 * to launch(); openFolder() and openUrl() are built on it. Success means that a process was
 * created, not that it did its work.
 */
#include "platform/windows/win_shell.h"

#include "platform/profile_windows.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace kestrel::win32 {

namespace {

std::wstring systemDir()
{
    wchar_t buf[MAX_PATH];
    const UINT n = GetSystemDirectoryW(buf, MAX_PATH);
    // On success n is the length without the terminator; when the buffer is too small it is the
    // size needed, which is above MAX_PATH. Both that and 0 give an empty string.
    return n > 0 && n < MAX_PATH ? std::wstring(buf, n) : std::wstring();
}

std::wstring windowsDir()
{
    wchar_t buf[MAX_PATH];
    const UINT n = GetWindowsDirectoryW(buf, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::wstring(buf, n) : std::wstring();
}

bool isFile(const std::wstring& path)
{
    const DWORD attrs = GetFileAttributesW(path.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// The first match wins: cmd.exe is found in the system folder, explorer.exe in the Windows folder.
// Nothing is appended to the name, so callers include the extension. A name that has a folder or
// drive, or is found nowhere, comes back unchanged.
std::string resolveProgram(const std::string& program)
{
    if (program.find_first_of("\\/:") != std::string::npos)
        return program;
    const std::wstring name = widen(program);
    const std::wstring sys = systemDir();
    const std::wstring folders[] = {sys, sys + L"\\WindowsPowerShell\\v1.0", windowsDir()};
    for (const auto& folder : folders) {
        if (folder.empty())
            continue;
        const std::wstring candidate = folder + L"\\" + name;
        if (isFile(candidate))
            return narrow(candidate);
    }
    return program;
}

bool launch(const std::string& application, std::string commandLine)
{
    // Without a folder the name is left to CreateProcessW's own search.
    const bool hasFolder = application.find_first_of("\\/:") != std::string::npos;
    const std::wstring app = widen(application);
    std::wstring cmd = widen(commandLine);  // CreateProcessW may write into it
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    const BOOL ok = CreateProcessW(hasFolder ? app.c_str() : nullptr, cmd.data(), nullptr, nullptr, FALSE,
                                   CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr,
                                   nullptr, &si, &pi);
    if (!ok)
        return false;
    // Closing the handles does not end the process; it only gives up our hold on it, which would
    // otherwise leak with each start.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

}  // namespace

std::wstring widen(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    // The first call measures, the second fills. With an explicit length no terminator is counted:
    // the two bytes of "é" give n = 1. Empty input has returned already, because the call treats
    // length 0 as an error.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view utf16)
{
    if (utf16.empty())
        return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
    return out;
}

bool startDetached(const std::string& program, const std::vector<std::string>& args)
{
    const std::string resolved = resolveProgram(program);
    std::vector<std::string> argv{resolved};
    argv.insert(argv.end(), args.begin(), args.end());
    return launch(resolved, windows_profile::commandLine(argv));
}

bool openFolder(const std::string& folder)
{
    return startDetached("explorer.exe", {folder});
}

bool openUrl(const std::string& url)
{
    if (url.empty())
        return false;
    // The fallback runs only if rundll32 could not be started; a failure inside it goes unnoticed
    // here.
    if (startDetached("rundll32.exe", {"url.dll,FileProtocolHandler", url}))
        return true;
    const std::string cmd = resolveProgram("cmd.exe");
    const auto line = windows_profile::cmdStartCommandLine(cmd, url);
    return line && launch(cmd, *line);
}

}  // namespace kestrel::win32
