#pragma once

#include <QString>

namespace kestrel::gw {

class Storage;

namespace demo {

// Real pack files for the demo station under netdiskRoot, with their
// netdisk shares, linked to the demo packs:
//   pk-starfall-pc and pk-starfall-mobile — one resource, the same three-volume
//     7z (the default archive password), so the second variant comes from the
//     client's volume cache;
//   pk-neon-story     — a two-volume 7z with its own archive password;
//   pk-moonlit-cg     — a single 7z of CG pictures (default password);
//   pk-pixel-sprites  — plain files: setup.exe and a readme (free);
//   pk-ost-collection — a damaged 7z, for the failure path;
// and AuroraTraveler.7z.001/.002 (default password), shared but linked to
// no pack, for the resource editor.
// Made with the 7-Zip command line (7zz or 7z on PATH) once per data folder;
// without 7-Zip only the plain files are made. Throws std::runtime_error when
// a file cannot be written or 7-Zip fails.
void seedDemoDownloads(Storage& storage, const QString& netdiskRoot, const QString& defaultArchivePassword);

// The 7-Zip command line on PATH (7zz, else 7z), or empty.
QString sevenZipProgram();

// The archive password of pk-neon-story (demo data).
extern const char* const kNeonArchivePassword;

}  // namespace demo
}  // namespace kestrel::gw
