#pragma once
// One record of the download history.
#include "model/pack.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace kestrel {

struct DownloadedItem {
    Pack pack;
    QString exportPath;
    QString cachePath;
    QString extractionState;  // "extracting", "complete" or "failed"
    std::optional<QString> androidTreeUri;
    std::optional<QString> androidFolderUri;
    std::optional<QString> androidLocationName;
    // Names of a plain pack's own files inside its target folder, so deleting
    // the record removes only them. Empty for archives and older records.
    QStringList files;

    bool extractionPending() const { return extractionState != QLatin1String("complete"); }
    bool extractionRunning() const { return extractionState == QLatin1String("extracting"); }
};

}  // namespace kestrel
