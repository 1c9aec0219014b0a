#pragma once
// Suggestions drawn from linked netdisk files: the share links in pasted
// text, a name from a file name, the size of all files, and the empty editor
// fields they fill.
#include "model/json.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace kestrel {

struct ResourceEditorState;

// Every "https://{host}/s/{id}[?query]" in `text`, case-insensitive, later
// duplicates dropped, in order of first occurrence.
QStringList shareLinks(const QString& text, const QString& host);
// The netdisk share host of this build.
QString shareHost();

// The file's name without folder, volume suffix and archive extension.
std::optional<QString> titleFromFileName(const QString& fileName);

// "1023 B", "1.50 KB", "1.00 MB", "10.00 GB" for the summed `bytes`; nothing
// without entries, for a size that is not a positive integer, or when the
// sum does not fit in 64 bits.
std::optional<QString> sizeFromFiles(const std::vector<Json>& entries);

// Fills the empty name, title and first game name from the first file, and
// the size while it is computed automatically.
void fillEmptyDetails(ResourceEditorState& state);

// Volumes of one archive (.7z.001…, .partN.rar, .zip.001…) in volume order,
// in the places that archive's volumes held; everything else stays put.
std::vector<Json> inVolumeOrder(std::vector<Json> entries);

// Appends the entries whose object key is not linked yet (in volume order)
// and fills empty details; true when something was added.
bool addLinkedFiles(ResourceEditorState& state, std::vector<Json> entries);
// Takes the file at `index` off the resource (not off the netdisk).
void removeLinkedFile(ResourceEditorState& state, size_t index);

}  // namespace kestrel
