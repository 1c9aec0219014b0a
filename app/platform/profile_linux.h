#pragma once
// Where things live on Linux and how the update hand-off is written there.
// Pure text functions of their inputs (UTF-8), free of Qt.
#include "platform/platform_export.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::linux_profile {

KESTREL_PLATFORM_API std::string joinPath(std::string_view a, std::string_view b);

// ${XDG_DATA_HOME:-$HOME/.local/share}/KestrelStation. A relative or empty
// XDG_DATA_HOME is ignored, as the XDG base directory rules ask.
KESTREL_PLATFORM_API std::string stationRoot(const std::optional<std::string>& xdgDataHome, std::string_view home);

KESTREL_PLATFORM_API std::vector<std::string>
clientConfigCandidates(std::string_view exeDir, const std::optional<std::string>& xdgDataHome, std::string_view home);
KESTREL_PLATFORM_API std::string adminConfigPath(std::string_view exeDir);
KESTREL_PLATFORM_API std::vector<std::string>
adminConfigCandidates(std::string_view exeDir, const std::optional<std::string>& xdgDataHome, std::string_view home);
KESTREL_PLATFORM_API std::string stationDataDir(const std::optional<std::string>& xdgDataHome, std::string_view home);
// Bundled and station copies first, then bare names for a PATH lookup.
KESTREL_PLATFORM_API std::vector<std::string>
sevenZipCandidates(std::string_view exeDir, const std::optional<std::string>& xdgDataHome, std::string_view home);
// $USERPROFILE/Desktop/KestrelStation when USERPROFILE is set and not empty,
// else the desktop folder + /KestrelStation.
KESTREL_PLATFORM_API std::string desktopRoot(const std::optional<std::string>& userProfile,
                                             std::string_view desktopDir);

// Update hand-off: a POSIX sh script with the same five steps as on Windows;
// the installer is a CPack self-extracting archive unpacked over the client's folder.
KESTREL_PLATFORM_API std::string handOffScriptName();
KESTREL_PLATFORM_API std::string handOffScript(std::string_view installer, std::string_view client,
                                               std::string_view script);
KESTREL_PLATFORM_API std::vector<std::string> handOffCommand(std::string_view script);

// One word for sh: single-quoted, each ' written as '\''.
KESTREL_PLATFORM_API std::string shellQuote(std::string_view text);

}  // namespace kestrel::linux_profile
