#pragma once
// Which job owns which path on disk. A job claims the files and folders it
// writes before its first byte; while it holds them, no other job writes
// there and nothing else removes them (deleting an old job or a history
// record of the same pack leaves them in place).
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <vector>

namespace kestrel {

class DownloadHistory;
struct Job;
struct ManifestFile;

// The same path, or one inside the other. Letter case is ignored: the
// client's folders live on file systems that ignore it.
bool pathsOverlap(const QString& a, const QString& b);

class TargetClaims {
public:
    // `job` now owns `path` (a file or a folder with everything inside it).
    void claim(const std::shared_ptr<Job>& job, const QString& path);
    // Everything `job` owns is free again.
    void release(const Job* job);
    QStringList pathsOf(const Job* job) const;

    // Another job that owns `path` or a path overlapping it and still runs
    // (transferring, paused or extracting); none when there is none.
    std::shared_ptr<Job> runningHolder(const QString& path, const Job* except) const;
    // A job that keeps `job` from writing `path`: any unfinished job of
    // another pack, or a running one of the same pack. A failed job of the
    // same pack hands its paths on.
    std::shared_ptr<Job> blocker(const QString& path, const Job& job) const;
    // `job` or a failed job of its pack owns exactly `path`, or a job of its
    // pack put the file there earlier in this session.
    bool ownedByPack(const QString& path, const Job& job) const;

    // A job of `packId` renamed a finished file into place at `path`: a failed
    // job leaves it when deleted, and the pack's next download may replace it.
    void markPlaced(const QString& path, const QString& packId);
    // `path` was removed: nobody's any more.
    void forget(const QString& path);

private:
    struct Claim {
        std::weak_ptr<Job> job;
        QString path;
    };
    std::vector<Claim> m_claims;
    std::map<QString, QString> m_placed;  // by path key: the pack that put the file there
};

// Claims what the job is about to write, before its first byte: for an
// archive its work and export folders, otherwise each file (and its partial
// file) in the target folder. A path another job holds, or a file or folder
// already there that neither a record nor an earlier job of this pack put
// there, fails the job with "目标位置已有同名文件：{name}，请选择其他文件夹。".
void claimJobTargets(DownloadHistory& history, const std::shared_ptr<Job>& job, const QString& target,
                     const std::vector<ManifestFile>& files, bool archive, const QString& workFolder,
                     const QString& exportFolder);

}  // namespace kestrel
