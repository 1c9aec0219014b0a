#pragma once
// Starting outside programs on Windows. Qt-free and free of <windows.h>, so the
// Qt side can include it; all text is UTF-8.
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// Starts the program with the arguments, each quoted for CommandLineToArgvW;
// no console window, handles closed at once. A bare name (no folder) is looked
// up in the system folders first, so a copy planted beside the client is not run.
bool startDetached(const std::string& program, const std::vector<std::string>& args);
// explorer.exe <folder>
bool openFolder(const std::string& folder);
// rundll32 url.dll,FileProtocolHandler <url>; cmd /c start "" <url> if that fails.
bool openUrl(const std::string& url);

}  // namespace kestrel::win32
