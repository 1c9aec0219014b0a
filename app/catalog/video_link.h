#pragma once
// A product's video link, opened in the default browser.
#include <QString>
#include <optional>

namespace kestrel {

// Opens an http(s) link without user information in the default browser;
// throws FormatError("视频链接无效") otherwise or when it cannot be started.
void openProductVideoUrl(const std::optional<QString>& raw);

}  // namespace kestrel
