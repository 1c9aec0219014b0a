#pragma once
// Unpacking an archive with 7-Zip.
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

namespace kestrel {

// The first 7-Zip the platform's candidates name; throws when none is found.
QString findSevenZip();
// Unpacks `archive` (the first volume of a set) into `outputFolder`. A failure
// names 7-Zip's exit code and what it printed; `freeBytes` tells a full disk.
QCoro::Task<void> extractArchive(QString archive, QString outputFolder, QString password,
                                 std::function<qint64(const QString&)> freeBytes);

}  // namespace kestrel
