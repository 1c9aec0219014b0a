/*
 * Replaces the desktop with folders below one root and with prepared answers. Opening a folder or
 * an address is only noted down and reported as successful, while the pickers take their answers
 * from the front of a queue.
 */
#include "support/fake_platform.h"

namespace kestrel::test {

FakePlatform::FakePlatform(const QString& rootDir) : root(rootDir)
{
    configCandidates = {root + QStringLiteral("/exe/data/client_config.json"),
                        root + QStringLiteral("/station/data/client_config.json"),
                        root + QStringLiteral("/station/data/cloud_test.json")};
}

QString FakePlatform::joinPath(const QString& a, const QString& b) const
{
    // Both "/a/" and "/a" joined with "b" give "/a/b".
    if (a.endsWith(u'/'))
        return a + b;
    return a + u'/' + b;
}

bool FakePlatform::openFolder(const QString& folder)
{
    openedFolders << folder;
    return true;
}

bool FakePlatform::openUrl(const QString& url)
{
    openedUrls << url;
    return true;
}

QCoro::Task<QStringList> FakePlatform::pickImages(const QString&, bool)
{
    // An exhausted queue answers with an empty list, without waiting.
    if (imagePicks.empty())
        co_return QStringList();
    QStringList answer = imagePicks.front();
    imagePicks.pop_front();
    co_return answer;
}

QCoro::Task<std::optional<QString>> FakePlatform::pickFolder(const QString&, const QString& startFolder)
{
    // The start folder is noted even when no answer is left.
    folderStarts << startFolder;
    if (folderPicks.empty())
        co_return std::nullopt;
    std::optional<QString> answer = folderPicks.front();
    folderPicks.pop_front();
    co_return answer;
}

}  // namespace kestrel::test
