// The road of every pack download: manifest, disk space, each file copied
// from the volume cache or fetched, then (for an archive) 7-Zip and the
// history record.
#include "core/client_config.h"
#include "core/errors.h"
#include "core/store.h"
#include "downloads/download_client.h"
#include "downloads/download_hooks.h"
#include "downloads/downloaded_item.h"
#include "downloads/job.h"
#include "downloads/local_paths.h"
#include "downloads/netdisk_manifest.h"
#include "downloads/transfer_attempt.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <build_settings.h>

namespace kestrel {

namespace {

// One per run, held in the frame of _downloadFromNetdisk and shared by pointer between the address
// requests of its files.
struct Announcement {
    bool done = false;
};

// The address of entry `index`; the first call of a run announces the start.
QCoro::Task<QString> cloudUrl(QPointer<Store> store, DownloadClient* client, std::shared_ptr<Job> job,
                              std::optional<Json> config, Json fingerprint, int index, Announcement* announced)
{
    // Repeated after each co_await, since the store can go and the job can be cancelled while this
    // is suspended. The code after it uses the store without a null test and relies on the check
    // having thrown.
    ensureRunning(store, *job);
    if (!announced->done) {
        const Json body = {
            {"pack_id", ss(job->pack.id)}, {"request_id", ss(job->requestId)}, {"fingerprint", fingerprint}};
        co_await store->_downloadControl(*client, QStringLiteral("/download/start"), body);
        ensureRunning(store, *job);
        // Set only after the request has succeeded: if it throws, the next address request
        // announces the start again.
        announced->done = true;
        store->notify(StoreAspect::Downloads);
    }
    const Json info = co_await store->_resourceDownloadInfo(*client, job->pack.id, index, config, job->requestId);
    ensureRunning(store, *job);
    const Json* url = member(info, "url");
    if (!url || !url->is_string())
        throw StateError(QStringLiteral("网关未返回下载地址。"));
    co_return qs(url->get<std::string>());
}

// Replaces every record of the pack by `item` and saves.
void recordDownload(Store& store, std::shared_ptr<DownloadedItem> item)
{
    // Matching by pack id keeps one record per pack. An archive passes here twice, and its
    // "complete" record takes the place of the "extracting" one.
    auto& items = store.downloadedItems;
    std::vector<std::shared_ptr<DownloadedItem>> kept;
    for (const auto& existing : items)
        if (existing->pack.id != item->pack.id)
            kept.push_back(existing);
    kept.push_back(std::move(item));
    items.swap(kept);
    store._saveDownloadedItems();
    store.notify(StoreAspect::DownloadHistory);
}

std::shared_ptr<DownloadedItem> historyRecord(const Pack& pack, const QString& exportPath, const QString& cachePath,
                                              const QString& state)
{
    auto item = std::make_shared<DownloadedItem>();
    item->pack = pack;
    item->exportPath = exportPath;
    item->cachePath = cachePath;
    item->extractionState = state;
    return item;
}

// Room for the files still missing, and for an archive its unpacked size again.
void checkDiskSpace(Store& store, const QString& workFolder, const std::vector<ManifestFile>& files, bool archive)
{
    qint64 missing = 0;
    qint64 total = 0;
    for (const ManifestFile& file : files) {
        // A file of unknown size adds nothing, so the result is a lower bound when the manifest
        // leaves sizes out.
        if (!file.bytes)
            continue;
        total += *file.bytes;
        const qint64 partial =
            QFileInfo(Store::_joinPath(workFolder, file.name + QStringLiteral(".downloading"))).size();
        // A partial file counts as bytes already on disk, unless it is larger than the stated
        // size; then the whole file is counted. An archive of two 100 MB volumes with 40 MB of one
        // present needs 160 MB to fetch and 200 MB to unpack, 360 MB in all.
        missing += *file.bytes - (partial <= *file.bytes ? partial : 0);
    }
    const qint64 needed = missing + (archive ? total : 0);
    const qint64 available = store.downloadHooks().freeBytes(workFolder);
    // A negative figure for free space skips the check instead of failing the download.
    if (available >= 0 && needed > available)
        throw StateError(
            QStringLiteral("磁盘空间不足：需要 %1，可用 %2。").arg(fileSizeText(needed), fileSizeText(available)));
}

void makeFolder(const QString& path)
{
    // mkpath also makes missing parents and succeeds when the folder is already there, so a
    // repeated download passes.
    if (!QDir().mkpath(path))
        throw FormatError(QStringLiteral("无法创建文件夹：%1").arg(path));
}

}  // namespace

// Runs one job from manifest to history record and returns the closing message; failures and
// cancellation leave as exceptions. The parameters are taken by value because the coroutine frame
// must own them across its suspensions.
QCoro::Task<QString> Store::_downloadFromNetdisk(Pack pack, std::shared_ptr<Job> job, QString target)
{
    // The store may be destroyed while this coroutine is suspended, so after a co_await it is
    // reached through this pointer, once ensureRunning has passed.
    QPointer<Store> self(this);
    const std::optional<Json> config = _clientConfig();
    if (!config)
        throw StateError(QStringLiteral("未找到客户端网关配置。"));
    // One client for the whole job; leaving this frame on any path force-closes it.
    DownloadClient client(downloadGatewayBase(*config));

    const Json manifestBody = {{"pack_id", ss(pack.id)}};
    const Json manifest = co_await _downloadControl(client, QStringLiteral("/download/manifest"), manifestBody);
    ensureRunning(self, *job);
    const std::vector<Json> entries = manifestEntries(manifest);
    validateNetdiskManifest(entries);
    std::vector<ManifestFile> files;
    // The entries are read before a folder is made, so a bad name, size or digest fails with
    // nothing written.
    for (size_t i = 0; i < entries.size(); ++i)
        files.push_back(readManifestFile(entries[i], pack.id, int(i)));
    const Json* fingerprintValue = member(manifest, "fingerprint");
    const Json fingerprint = fingerprintValue ? *fingerprintValue : Json(nullptr);

    Store& store = *self;
    job->totalBytes = 0;
    for (const ManifestFile& file : files)
        job->totalBytes += file.bytes.value_or(0);

    // The first file alone decides how the pack is treated: if it is "readme.txt", the pack is
    // stored as plain files even when an archive follows.
    const bool volumeSet = isVolumeSetName(files.front().name);
    const bool archive = isArchiveName(files.front().name);
    const QString packFolder = safeComponent(_safePathName(pack.id), QStringLiteral("pack"));
    // With target D:/Games and pack p7, an archive is collected in D:/Games/.quill_cache/p7 and
    // unpacked into a folder of its own beside the cache. Plain files go straight into the target.
    const QString workFolder =
        archive ? _joinPath(_joinPath(target, QStringLiteral(".quill_cache")), packFolder) : target;
    const QString exportFolder =
        archive ? _joinPath(target,
                            safeComponent(_safePathName(QStringLiteral("%1-%2-%3").arg(pack.game, pack.title, pack.id)),
                                          packFolder))
                : target;
    makeFolder(workFolder);
    // Only an archive's work folder is registered for cleanup; for plain files workFolder is the
    // target itself, which can hold other things of the user's.
    if (archive)
        job->addCleanupPath(workFolder);
    checkDiskSpace(store, workFolder, files, archive);

    // The loop below pairs these paths with the files by position, so the list must hold one path
    // per entry, in manifest order.
    const std::optional<QStringList> cached = archive ? _matchingCachedVolumes(pack, entries) : std::nullopt;
    job->copying = cached.has_value();
    job->note = cached ? QStringLiteral("正在从本地复用同类资源…") : QStringLiteral("正在下载资源…");
    notify(StoreAspect::Downloads);

    Announcement announced;
    QStringList obtained;
    for (size_t i = 0; i < files.size(); ++i) {
        // A pause takes hold between files here; the check that follows catches a job cancelled
        // while it waited.
        if (job->mustWait())
            co_await job->waitUntilResumed();
        ensureRunning(self, *job);
        const QString file = _joinPath(workFolder, files[i].name);
        bool fromCloud = !cached;
        if (cached) {
            // An earlier file may have fallen back to the cloud and cleared the flag. Each file
            // tries its local copy again, so the display is switched back.
            if (!job->copying) {
                job->copying = true;
                job->note = QStringLiteral("正在从本地复用同类资源…");
                self->notify(StoreAspect::Downloads);
            }
            // Cancellation has to be caught ahead of the catch-all, which treats a failure as an
            // unusable copy and would start a cloud download for a cancelled job.
            bool cancelled = false;
            try {
                co_await self->_copyLocalVolume(files[i].bytes, job, cached->at(qsizetype(i)), file);
            } catch (const DownloadCancelled&) {
                cancelled = true;
            } catch (...) {
                fromCloud = true;
            }
            if (cancelled)
                throw DownloadCancelled();
            ensureRunning(self, *job);
            if (fromCloud) {
                job->note = QStringLiteral("本地缓存不可用，正在从云端下载…");
                job->copying = false;
                self->notify(StoreAspect::Downloads);
            }
        }
        if (fromCloud) {
            // The client and the announcement are captured by address, which holds because this
            // frame outlives the awaited transfer. cloudUrl takes its arguments by value, so its
            // coroutine does not depend on the lambda staying alive. A run served wholly from
            // local copies never gets here and sends no start request.
            AddressProvider provider = [self, clientPtr = &client, job, config, fingerprint, i,
                                        announcedPtr = &announced]() {
                return cloudUrl(self, clientPtr, job, config, fingerprint, int(i), announcedPtr);
            };
            co_await self->_downloadResourceFile(client, files[i].bytes, job, file, std::move(provider),
                                                 files[i].sha256);
            ensureRunning(self, *job);
        }
        obtained << file;
        // The size comes from the disk, so files without a stated size count too. After files of
        // 100 and 50 bytes the finished count is 150, and currentBytes is set to match it.
        job->finishedBytes += QFileInfo(file).size();
        job->currentBytes = job->finishedBytes;
        self->notifyJobProgress(job.get());
    }
    job->note.clear();

    if (!archive) {
        // Plain files need no unpacking, so both paths are the same folder and the record is
        // complete at once. It lists the file names because the folder alone does not tell which
        // files belong to the pack.
        auto item = historyRecord(pack, workFolder, workFolder, QStringLiteral("complete"));
        for (const ManifestFile& file : files)
            item->files << file.name;
        recordDownload(*self, item);
        job->progress = 1;
        job->savedItem = item;
        job->done = true;
        self->notify(StoreAspect::Downloads);
        co_return QStringLiteral("下载完成：共 %1 个文件。").arg(entries.size());
    }

    const Json* passwordValue = member(manifest, "archive_password");
    const QString password = passwordValue && passwordValue->is_string() ? qs(passwordValue->get<std::string>())
                                                                         : QString::fromUtf8(build::archivePassword);
    // 7-Zip is given the first volume and finds the others beside it by name. If the manifest
    // lists "a.7z.002" first, the search below still picks "a.7z.001"; a single archive keeps the
    // first file.
    QString firstVolume = _joinPath(workFolder, files.front().name);
    for (const QString& path : obtained) {
        if (path.toLower().endsWith(QLatin1String(".7z.001"))) {
            firstVolume = path;
            break;
        }
    }
    if (volumeSet && obtained.size() != qsizetype(entries.size()))
        throw StateError(QStringLiteral("分卷下载不完整，已阻止解压。"));
    // Recorded before unpacking, so the history knows both folders while 7-Zip works.
    recordDownload(*self, historyRecord(pack, exportFolder, workFolder, QStringLiteral("extracting")));
    job->progress = 1;
    job->extracting = true;
    job->extractStatus = QStringLiteral("正在自动解压资源…");
    self->notify(StoreAspect::Downloads);
    {
        // 7-Zip reads the volumes: a deletion meanwhile removes them only after it exits.
        OpenFileHold hold(job);
        co_await self->_extractArchive(firstVolume, exportFolder, password);
    }
    // A job cancelled during unpacking stops here, before it can be recorded as complete or marked
    // done.
    ensureRunning(self, *job);
    auto item = historyRecord(pack, exportFolder, workFolder, QStringLiteral("complete"));
    item->androidLocationName = _androidLocationName();
    recordDownload(*self, item);
    job->extracting = false;
    job->extractStatus = QStringLiteral("解压完成");
    job->savedItem = item;
    job->done = true;
    // Sent last, so listeners find the record, the status and the done flag already set.
    self->notify(StoreAspect::Downloads);
    co_return QStringLiteral("下载完成并已自动解压到桌面：%1").arg(exportFolder);
}

}  // namespace kestrel
