#pragma once
// The local folder layout and the path rules of downloads.
#include <QString>
#include <QStringList>

namespace kestrel {

// Where the history, the volume caches and unpacked packs live.
QString desktopRoot();
// Where unpacked packs go unless the user picks a folder.
QString exportRoot();
// Joined with the platform's separator.
QString joinPath(const QString& left, const QString& right);
// Characters a Windows name cannot hold replaced, spaces trimmed.
QString safePathName(const QString& text);

// The longest name a component may have, in UTF-8 bytes: 255 less the 12 of
// ".downloading", so the partial file of any target fits as well.
constexpr qsizetype kMaxComponentBytes = 255 - 12;

// A server-given name as one path component that means the same file on
// every platform: sanitised like safePathName, trailing dots and blanks
// dropped, a reserved device name ("aux.txt", "COM1.7z.001") prefixed with
// "_", and a name longer than kMaxComponentBytes shortened keeping its
// extension. `fallback` when nothing usable is left ("", "." or "..").
QString safeComponent(const QString& name, const QString& fallback);

// Removes each path: a folder with its contents, a file; missing ones are skipped.
void removePaths(const QStringList& paths);

// Sizes as the pages show them: "1023 B", "1.0 KB", "1.0 MB", "1.00 GB".
QString fileSizeText(qint64 bytes);

}  // namespace kestrel
