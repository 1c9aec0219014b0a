#pragma once
// A platform whose locations point into a temporary folder and whose pickers
// and URL handlers are scripted.
#include "platform/platform.h"

#include <QStringList>
#include <deque>
#include <optional>

namespace kestrel::test {

class FakePlatform : public Platform {
public:
    explicit FakePlatform(const QString& root);

    QString executableDir() const override { return root + QStringLiteral("/exe"); }
    QStringList clientConfigCandidates() const override { return configCandidates; }
    QString adminConfigPath() const override { return root + QStringLiteral("/exe/data/admin_config.json"); }
    QString stationDataDir() const override { return root + QStringLiteral("/station/data"); }
    QStringList sevenZipCandidates() const override { return sevenZip; }
    QString desktopRoot() const override { return root + QStringLiteral("/Desktop/KestrelStation"); }
    QString tempDir() const override { return root + QStringLiteral("/tmp"); }
    QString joinPath(const QString& a, const QString& b) const override;

    bool openFolder(const QString& folder) override;
    bool openUrl(const QString& url) override;
    QCoro::Task<QStringList> pickImages(const QString& title, bool multiple) override;
    QCoro::Task<std::optional<QString>> pickFolder(const QString& title, const QString& startFolder) override;

    QString root;
    QStringList configCandidates;
    QStringList sevenZip = {QStringLiteral("7zz"), QStringLiteral("7z")};
    QStringList openedFolders;
    QStringList openedUrls;
    std::deque<QStringList> imagePicks;              // answers of pickImages, in order
    std::deque<std::optional<QString>> folderPicks;  // answers of pickFolder, in order
    QStringList folderStarts;                        // the folder each pickFolder opened at
};

}  // namespace kestrel::test
