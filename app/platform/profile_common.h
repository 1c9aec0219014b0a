#pragma once
// Path and name rules shared by both OS profiles. Plain UTF-8 strings, no Qt,
// so they compile anywhere and can be checked as text.
#include "platform/platform_export.h"

#include <string>
#include <string_view>

namespace kestrel::profile {

// Replaces each of \ / : * ? " < > | with "_". Nothing else changes (no trimming),
// so a name is safe on Windows even when it was produced on Linux.
KESTREL_PLATFORM_API std::string sanitizeName(std::string_view name);

// Joins two pieces so that exactly one separator stands between them.
// `separators` lists the characters that count as one at the seam (the first
// is the one inserted). An empty piece leaves the other unchanged.
KESTREL_PLATFORM_API std::string joinWith(std::string_view a, std::string_view b, std::string_view separators);

}  // namespace kestrel::profile
