#pragma once
// Where things live on Windows and how Windows command lines are written.
// Pure text functions of their inputs (UTF-8), free of Qt and Win32, so the
// Windows forms are checked as strings on any OS.
#include "platform/platform_export.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::windows_profile {

inline constexpr std::string_view kStationRoot = "D:\\KestrelStation";

// Joins with a single "\" ("/" on the left or right also counts as a separator).
KESTREL_PLATFORM_API std::string joinPath(std::string_view a, std::string_view b);

KESTREL_PLATFORM_API std::vector<std::string> clientConfigCandidates(std::string_view exeDir);
KESTREL_PLATFORM_API std::string adminConfigPath(std::string_view exeDir);
KESTREL_PLATFORM_API std::vector<std::string> adminConfigCandidates(std::string_view exeDir);
KESTREL_PLATFORM_API std::string stationDataDir();
KESTREL_PLATFORM_API std::vector<std::string> sevenZipCandidates(std::string_view exeDir);
// `userProfile` is %USERPROFILE%; unset or empty falls back to the public profile.
KESTREL_PLATFORM_API std::string desktopRoot(const std::optional<std::string>& userProfile);

// Update hand-off: a PowerShell script (UTF-8 with BOM, CRLF) that waits for the
// client to exit, runs the installer silently, restarts the client on success
// and removes the installer and itself.
KESTREL_PLATFORM_API std::string handOffScriptName();
KESTREL_PLATFORM_API std::string handOffScript(std::string_view installer, std::string_view client,
                                               std::string_view script);
// Program and arguments that run the script.
KESTREL_PLATFORM_API std::vector<std::string> handOffCommand(std::string_view script);

// One argument quoted so that CommandLineToArgvW / the C runtime give it back
// unchanged.
KESTREL_PLATFORM_API std::string quoteArgument(std::string_view arg);
// A whole command line from program and arguments, each quoted as above.
KESTREL_PLATFORM_API std::string commandLine(const std::vector<std::string>& argv);
// Command line for `cmd /c start "" <url>`, with the URL escaped for cmd so that
// none of its characters is taken as a cmd operator or variable. Returns nothing
// for a URL that cmd cannot carry safely (blank, whitespace, quotes, controls).
KESTREL_PLATFORM_API std::optional<std::string> cmdStartCommandLine(std::string_view cmdExe, std::string_view url);

}  // namespace kestrel::windows_profile
