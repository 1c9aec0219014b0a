/*
 * Keeps track of which job may write where, so that downloads neither mix their files nor
 * overwrite what belongs to someone else. Claims hold jobs weakly and are compared through a
 * normalized path key, and a folder's claim covers everything below it. Before a job writes,
 * claimJobTargets asks for blocking jobs and for entries already on disk, and only then enters its
 * claims. Finished files are remembered separately by pack, so a later job of that pack may
 * replace them.
 */
#include "downloads/target_claims.h"
#include "downloads/download_history.h"
#include "downloads/job.h"
#include "downloads/local_paths.h"
#include "downloads/netdisk_manifest.h"
#include "model/downloaded_item.h"
#include "model/errors.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <optional>

namespace kestrel {

namespace {
// The form used for comparing only: "C:/Packs/./Map/" and "c:/packs/map" both become
// "c:/packs/map". Links are not resolved, and the original spelling is lost, which is why claims
// store the path as given.
QString key(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath()).toCaseFolded();
}

StateError nameTaken(const QString& name)
{
    return StateError(QStringLiteral("目标位置已有同名文件：%1，请选择其他文件夹。").arg(name));
}

bool samePath(const QString& a, const QString& b)
{
    return key(a) == key(b);
}

// A record of the job's own pack put `name` (or, with no name, the folder itself) there.
bool recordedForPack(const DownloadHistory& history, const Job& job, const QString& folder, const QString& name)
{
    for (const auto& item : history.downloadedItems()) {
        if (item->pack.id != job.pack.id || !samePath(item->exportPath, folder))
            continue;
        if (name.isEmpty())
            return true;
        for (const QString& listed : item->files)
            if (listed.compare(name, Qt::CaseInsensitive) == 0)
                return true;
    }
    return false;
}

// What stands at `name` in `folder`, letter case ignored as Windows does.
std::optional<QFileInfo> entryAt(const QString& folder, const QString& name)
{
    // The direct lookup spares listing the folder in the common case. A link with a missing target
    // does not "exist" but still occupies the name, hence the second test.
    const QFileInfo exact(joinPath(folder, name));
    if (exact.exists() || exact.isSymLink())
        return exact;
    // On a case-sensitive file system the lookup above misses "Map.zip" when asked for "map.zip",
    // so every entry is compared, hidden ones included.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries)
        if (entry.fileName().compare(name, Qt::CaseInsensitive) == 0)
            return entry;
    return std::nullopt;
}

// Expects keys, not raw paths. The separator test keeps "c:/packs2" from counting as inside
// "c:/packs"; a root such as "c:/" already ends in one.
bool inside(const QString& inner, const QString& outer)
{
    return inner.size() > outer.size() && inner.startsWith(outer) &&
           (outer.endsWith(u'/') || inner.at(outer.size()) == u'/');
}
}  // namespace

bool pathsOverlap(const QString& a, const QString& b)
{
    const QString left = key(a);
    const QString right = key(b);
    return left == right || inside(left, right) || inside(right, left);
}

// Claiming the same path twice leaves one entry. Conflicts with other jobs are not checked here;
// callers ask blocker first.
void TargetClaims::claim(const std::shared_ptr<Job>& job, const QString& path)
{
    const QString k = key(path);
    for (const Claim& c : m_claims)
        if (c.job.lock() == job && key(c.path) == k)
            return;
    m_claims.push_back({job, path});
}

void TargetClaims::release(const Job* job)
{
    m_claims.erase(std::remove_if(m_claims.begin(), m_claims.end(),
                                  [job](const Claim& c) {
                                      // Claims whose job no longer exists are swept out along the
                                      // way.
                                      const auto holder = c.job.lock();
                                      return !holder || holder.get() == job;
                                  }),
                   m_claims.end());
}

QStringList TargetClaims::pathsOf(const Job* job) const
{
    QStringList paths;
    // `job` must not be null, since an expired claim also yields null.
    for (const Claim& c : m_claims)
        if (c.job.lock().get() == job)
            paths << c.path;
    return paths;
}

std::shared_ptr<Job> TargetClaims::runningHolder(const QString& path, const Job* except) const
{
    for (const Claim& c : m_claims) {
        const auto holder = c.job.lock();
        if (holder && holder.get() != except && holder->active() && pathsOverlap(c.path, path))
            return holder;
    }
    return nullptr;
}

std::shared_ptr<Job> TargetClaims::blocker(const QString& path, const Job& job) const
{
    for (const Claim& c : m_claims) {
        const auto holder = c.job.lock();
        // Finished and cancelled jobs do not block, even while their claims are still listed.
        if (!holder || holder.get() == &job || holder->done || holder->cancelled || !pathsOverlap(c.path, path))
            continue;
        // A failed job of pack A is neither active nor done: it blocks a job of pack B here but
        // lets another job of pack A through.
        if (holder->active() || holder->pack.id != job.pack.id)
            return holder;
    }
    return nullptr;
}

void claimJobTargets(DownloadHistory& history, const std::shared_ptr<Job>& job, const QString& target,
                     const std::vector<ManifestFile>& files, bool archive, const QString& workFolder,
                     const QString& exportFolder)
{
    // Every path is checked before the first claim is made, so a refusal leaves no claims behind.
    TargetClaims& claims = history.claims();
    QStringList paths;
    if (archive) {
        for (const QString& folder : {workFolder, exportFolder})
            if (claims.blocker(folder, *job))
                throw nameTaken(QFileInfo(folder).fileName());
        // Unpacking into someone else's folder would mix the pack into it, and
        // deleting the record would take their files along.
        const QString folderName = QFileInfo(exportFolder).fileName();
        if (const auto exported = entryAt(target, folderName);
            exported && !claims.ownedByPack(exported->filePath(), *job) &&
            !recordedForPack(history, *job, exported->filePath(), QString()))
            throw nameTaken(folderName);
        paths << workFolder << exportFolder;
    } else {
        for (const ManifestFile& file : files) {
            const QString path = joinPath(target, file.name);
            const QString partial = path + QStringLiteral(".downloading");
            if (claims.blocker(path, *job) || claims.blocker(partial, *job))
                throw nameTaken(file.name);
            // A folder is never replaced; a file only when this pack put it there.
            if (const auto existing = entryAt(target, file.name);
                existing && (existing->isDir() || (!claims.ownedByPack(existing->filePath(), *job) &&
                                                   !recordedForPack(history, *job, target, file.name))))
                throw nameTaken(file.name);
            paths << path << partial;
        }
    }
    for (const QString& path : paths)
        claims.claim(job, path);
}

void TargetClaims::markPlaced(const QString& path, const QString& packId)
{
    m_placed[key(path)] = packId;
}

// A removed folder takes its contents along, so entries below `path` go too. Claims stay as they
// are.
void TargetClaims::forget(const QString& path)
{
    const QString k = key(path);
    for (auto it = m_placed.begin(); it != m_placed.end();)
        it = it->first == k || inside(it->first, k) ? m_placed.erase(it) : std::next(it);
}

// Needs the exact path, unlike blocker: owning a folder does not make a file inside it count as
// owned here.
bool TargetClaims::ownedByPack(const QString& path, const Job& job) const
{
    const QString k = key(path);
    if (const auto placed = m_placed.find(k); placed != m_placed.end() && placed->second == job.pack.id)
        return true;
    for (const Claim& c : m_claims) {
        const auto holder = c.job.lock();
        if (holder && key(c.path) == k &&
            (holder.get() == &job || (holder->pack.id == job.pack.id && !holder->active() && !holder->done)))
            return true;
    }
    return false;
}

}  // namespace kestrel
