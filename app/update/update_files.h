#pragma once
// Names and checks around a downloaded release: the update folder in the
// temporary folder, the file names made from the version, the digest form.
#include <QString>
#include <optional>

namespace kestrel {

// `version` ("latest" when absent) with every character outside
// [0-9A-Za-z._-] replaced by "_", so no version can name another folder.
QString updateFileTag(const std::optional<QString>& version);

// Exactly 64 lower-case hexadecimal digits.
bool isReleaseDigest(const QString& digest);

// "kestrel_launcher_update" in the platform's temporary folder.
QString updateFolder();
QString updatePartialFile(const std::optional<QString>& version);    // kestrel-{v}.part
QString updateInstallerFile(const std::optional<QString>& version);  // kestrel-{v}.exe

}  // namespace kestrel
