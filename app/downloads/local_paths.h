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

// A server-given name as one path component: sanitised like safePathName,
// and `fallback` when that leaves nothing usable ("", "." or "..").
QString safeComponent(const QString& name, const QString& fallback);

// Removes each path: a folder with its contents, a file; missing ones are skipped.
void removePaths(const QStringList& paths);

// Sizes as the pages show them: "1023 B", "1.0 KB", "1.0 MB", "1.00 GB".
QString fileSizeText(qint64 bytes);

}  // namespace kestrel
