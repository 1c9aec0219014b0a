// The road of every pack download: manifest, disk space, each file copied
// from the volume cache or fetched, then (for an archive) 7-Zip and the
// history record.
#include "downloads/download_run.h"
#include "account/session.h"
#include "catalog/catalog.h"
#include "core/client_config.h"
#include "downloads/archive_extractor.h"
#include "downloads/download_history.h"
#include "downloads/download_hooks.h"
#include "downloads/download_queue.h"
#include "downloads/job.h"
#include "downloads/local_paths.h"
#include "downloads/netdisk_manifest.h"
#include "downloads/target_claims.h"
#include "downloads/transfer_attempt.h"
#include "model/downloaded_item.h"
#include "model/errors.h"

#include <QDir>
#include <QFileInfo>
#include <build_settings.h>

namespace kestrel {

namespace {

// Control answers are small JSON objects; a flood is cut off.
constexpr qint64 kMaxControlAnswerBytes = 16 << 20;

// For plain files callers pass the same folder twice; for an archive exportPath is the unpacked
// folder and cachePath the one holding its volumes.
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
void checkDiskSpace(const DownloadHooks& hooks, const QString& workFolder, const std::vector<ManifestFile>& files,
                    bool archive)
{
    // Two archive volumes of 100 MB, one with 40 MB already fetched, leave 60 + 100 = 160 MB
    // missing. Unpacking is reckoned at the volumes' own 200 MB, so 360 MB are needed; plain files
    // would need 160 MB. Files without a stated size are left out of the sum.
    qint64 missing = 0;
    qint64 total = 0;
    for (const ManifestFile& file : files) {
        if (!file.bytes)
            continue;
        total += *file.bytes;
        // size() is 0 when there is no partial file. A partial larger than the file cannot be its
        // beginning, so it saves nothing: 120 bytes on disk for a 100-byte file still count as 100
        // missing.
        const qint64 partial = QFileInfo(joinPath(workFolder, file.name + QStringLiteral(".downloading"))).size();
        missing += *file.bytes - (partial <= *file.bytes ? partial : 0);
    }
    const qint64 needed = missing + (archive ? total : 0);
    const qint64 available = hooks.freeBytes(workFolder);
    // QStorageInfo reports -1 when it cannot tell; the check is then skipped rather than failing
    // the download.
    if (available >= 0 && needed > available)
        throw StateError(
            QStringLiteral("磁盘空间不足：需要 %1，可用 %2。").arg(fileSizeText(needed), fileSizeText(available)));
}

// The download stands when its record cannot be written: the reason, to be
// told with the result, instead of a failure.
std::optional<QString> saveRecord(DownloadHistory& history, std::shared_ptr<DownloadedItem> item)
{
    try {
        history.record(std::move(item));
    } catch (const std::exception& e) {
        return errorText(e);
    }
    return std::nullopt;
}

QString withUnsavedRecord(const QString& result, const std::optional<QString>& reason)
{
    // The two-argument arg() fills both places in one pass, so a "%2" inside a path in the result
    // is left alone.
    return reason ? QStringLiteral("%1（%2）").arg(result, *reason) : result;
}

void makeFolder(const QString& path)
{
    if (!QDir().mkpath(path))
        throw FormatError(QStringLiteral("无法创建文件夹：%1").arg(path));
}

}  // namespace

DownloadRun::DownloadRun(DownloadQueue& queue, std::shared_ptr<Job> job) : m_queue(&queue), m_job(std::move(job)) {}

// Gives the single steps a client for `base` at once; run() replaces it with one built from the
// client configuration.
DownloadRun::DownloadRun(DownloadQueue& queue, std::shared_ptr<Job> job, QUrl base) : DownloadRun(queue, std::move(job))
{
    useClient(std::make_unique<GatewayClient>(std::move(base)));
}

DownloadRun::~DownloadRun()
{
    // The connection hangs on the job's events, which can outlive this run, and its lambda holds a
    // raw client pointer. It must be cut before the client is destroyed.
    QObject::disconnect(m_cancel);
}

void DownloadRun::useClient(std::unique_ptr<GatewayClient> client)
{
    // Cut before the assignment below destroys the old client, for a cancel must not reach a dead
    // pointer.
    QObject::disconnect(m_cancel);
    m_client = std::move(client);
    m_client->setMaxAnswerBytes(kMaxControlAnswerBytes);
    // Deleting the job aborts whatever the client has open at once.
    GatewayClient* raw = m_client.get();
    m_cancel =
        QObject::connect(&m_job->events(), &JobEvents::cancelRequested, &m_job->events(), [raw] { raw->abortAll(); });
}

void DownloadRun::throwUnauthorised(const std::optional<QString>& tokenUsed) const
{
    // 401 on a download request: the sign-in ended, or another account signed in meanwhile.
    if (!m_queue)
        throw DownloadCancelled();
    Session& session = m_queue->session();
    // The session is told which token was refused, so it can judge the 401 against the present
    // sign-in. If the sign-in did not end and a token is still there, the refusal concerned an
    // earlier account.
    const bool ended = session.handleAuthenticationStatus(401, tokenUsed);
    if (ended || !session.token())
        throw CodedError<StateError>(FailureCode::SessionEnded, QStringLiteral("登录会话已失效，请重新登录后重试。"));
    throw CodedError<StateError>(FailureCode::AccountSwitched, QStringLiteral("账户已切换，请重新尝试下载。"));
}

QCoro::Task<Json> DownloadRun::downloadControl(QString path, Json body)
{
    ensureRunning(m_queue, *m_job);
    // Copied before the wait: the account may change while the request is open, and a 401 has to
    // be judged by the token that was sent.
    const std::optional<QString> token = m_queue->session().token();
    const GatewayReply reply = co_await m_client->post(path, std::move(body), token);
    ensureRunning(m_queue, *m_job);
    if (reply.is(401))
        throwUnauthorised(token);
    // Read before the status is tested, because a refusal also carries its reason as a JSON
    // member.
    const Json answer = reply.object();
    if (reply.is(200))
        co_return answer;
    const Json* error = member(answer, "error");
    const QString text = error ? textForm(*error) : QStringLiteral("无法开始下载");
    throw CodedError<StateError>(failureCodeOfGatewayText(text), text);
}

QCoro::Task<Json> DownloadRun::resourceDownloadInfo(int fileIndex, std::optional<Json> config)
{
    ensureRunning(m_queue, *m_job);
    const bool cloud = isCloudMode(config);
    const std::optional<QString> token = m_queue->session().token();
    HeaderList headers;
    // Only cloud mode needs a sign-in here. The token travels in these headers, which is why
    // post() gets no token of its own.
    if (cloud) {
        if (!token)
            throw CodedError<StateError>(FailureCode::SessionEnded, QStringLiteral("登录会话已失效，请重新登录。"));
        headers.append(std::make_pair(QByteArray("authorization"), "Bearer " + token->toUtf8()));
        headers.append(std::make_pair(QByteArray("X-Kestrel-Platform"), QByteArray("windows")));
        headers.append(std::make_pair(QByteArray("X-Kestrel-Version"), QByteArray(build::clientVersion)));
    }
    const Json payload = {
        {"pack_id", ss(m_job->pack.id)}, {"file_index", fileIndex}, {"request_id", ss(m_job->requestId)}};
    const GatewayReply reply = co_await m_client->post(QStringLiteral("/download-url"), payload, std::nullopt, headers);
    ensureRunning(m_queue, *m_job);
    // Outside cloud mode no token was sent, so a 401 says nothing about the sign-in and is handled
    // like any other status.
    if (cloud && reply.is(401))
        throwUnauthorised(token);
    if (!reply.is(200)) {
        // The message is the one gatewayError() composes, but the code is taken from the reply's
        // own text, since a failure is named at the start of it.
        const HttpError error = gatewayError(QStringLiteral("网关"), reply.status, reply.text);
        throw CodedError<HttpError>(failureCodeOfGatewayText(reply.text), error.message());
    }
    co_return reply.object();
}

QCoro::Task<QString> DownloadRun::cloudUrl(std::optional<Json> config, Json fingerprint, int index)
{
    ensureRunning(m_queue, *m_job);
    // The start is announced with the first address asked for, so a job served wholly from local
    // volumes never sends it.
    if (!m_announced) {
        const Json body = {
            {"pack_id", ss(m_job->pack.id)}, {"request_id", ss(m_job->requestId)}, {"fingerprint", fingerprint}};
        co_await downloadControl(QStringLiteral("/download/start"), body);
        ensureRunning(m_queue, *m_job);
        // Set only after the gateway has accepted the start; if that call throws, the next request
        // for an address announces again.
        m_announced = true;
        m_job->announce();
    }
    const Json info = co_await resourceDownloadInfo(index, config);
    ensureRunning(m_queue, *m_job);
    const Json* url = member(info, "url");
    if (!url || !url->is_string())
        throw StateError(QStringLiteral("网关未返回下载地址。"));
    co_return qs(url->get<std::string>());
}

QCoro::Task<QString> DownloadRun::run(QString target)
{
    const std::shared_ptr<Job> job = m_job;
    const Pack pack = job->pack;
    // The queue can go away during a co_await, so it is held weakly, and ensureRunning() comes
    // after each wait before `self` is used again.
    const QPointer<DownloadQueue> self = m_queue;
    if (!configFlag(currentClientConfig(), "enabled"))
        throw StateError(QStringLiteral("下载服务未配置，请联系管理员。"));
    const std::optional<Json> config = currentClientConfig();
    if (!config)
        throw StateError(QStringLiteral("未找到客户端网关配置。"));
    m_config = config;
    // One client for the whole job; leaving the run on any path force-closes it.
    useClient(std::make_unique<GatewayClient>(*config, MissingGateway::LocalGateway));

    const Json manifestBody = {{"pack_id", ss(pack.id)}};
    const Json manifest = co_await downloadControl(QStringLiteral("/download/manifest"), manifestBody);
    ensureRunning(self, *job);
    const std::vector<Json> entries = manifestEntries(manifest);
    validateNetdiskManifest(entries);
    std::vector<ManifestFile> files;
    for (size_t i = 0; i < entries.size(); ++i)
        files.push_back(readManifestFile(entries[i], pack.id, int(i)));
    // All files land in one folder, where two equal names would write over each other.
    checkDistinctNames(files);
    // A manifest without a fingerprint is passed on as JSON null, so the start request has the
    // member either way.
    const Json* fingerprintValue = member(manifest, "fingerprint");
    const Json fingerprint = fingerprintValue ? *fingerprintValue : Json(nullptr);

    // Files of unknown size add 0, so the planned total can be lower than what arrives.
    qint64 totalBytes = 0;
    for (const ManifestFile& file : files)
        totalBytes += file.bytes.value_or(0);
    job->planFiles(totalBytes);

    // The first file's name decides for the whole pack whether it is unpacked or kept as plain
    // files.
    const bool volumeSet = isVolumeSetName(files.front().name);
    const bool archive = isArchiveName(files.front().name);
    const QString packFolder = safeComponent(safePathName(pack.id), QStringLiteral("pack"));
    // An archive is gathered apart from where it is unpacked. With target D:/x and pack 7, game G,
    // title T, and names that need no change, volumes go to D:/x/.quill_cache/7 and the content to
    // D:/x/G-T-7. Plain files go straight into the target, and both folders are then the same.
    const QString workFolder =
        archive ? joinPath(joinPath(target, QStringLiteral(".quill_cache")), packFolder) : target;
    const QString exportFolder =
        archive ? joinPath(target,
                           safeComponent(safePathName(QStringLiteral("%1-%2-%3").arg(pack.game, pack.title, pack.id)),
                                         packFolder))
                : target;
    // Claimed before the first folder or file is written, so that deleting another job or record
    // leaves these paths alone from the start.
    claimJobTargets(self->history(), job, target, files, archive, workFolder, exportFolder);
    makeFolder(workFolder);
    // Only the archive's own cache folder may be removed as a whole; for plain files the work
    // folder is the target, which can hold other things.
    if (archive)
        job->addCleanupPath(workFolder);
    // Comes after makeFolder() because the free-space lookup expects a path that exists.
    checkDiskSpace(self->downloadHooks(), workFolder, files, archive);

    const std::optional<QStringList> cached = archive ? matchingCachedVolumes(pack, entries) : std::nullopt;
    job->setStep(cached.has_value(),
                 cached ? QStringLiteral("正在从本地复用同类资源…") : QStringLiteral("正在下载资源…"));

    QStringList obtained;
    for (size_t i = 0; i < files.size(); ++i) {
        if (job->mustWait())
            co_await job->waitUntilResumed();
        ensureRunning(self, *job);
        const QString file = joinPath(workFolder, files[i].name);
        // Decided anew for each file. If the second volume cannot be copied it is fetched, and the
        // third is tried from the local volumes again.
        bool fromCloud = !cached;
        if (cached) {
            if (!job->copying)
                job->setStep(true, QStringLiteral("正在从本地复用同类资源…"));
            bool cancelled = false;
            try {
                co_await copyLocalVolume(files[i].bytes, cached->at(qsizetype(i)), file);
            } catch (const DownloadCancelled&) {
                // A deletion is kept apart from a failed copy: it ends the run, while other errors
                // only send this file to the cloud.
                cancelled = true;
            } catch (...) {
                fromCloud = true;
            }
            if (cancelled)
                throw DownloadCancelled();
            ensureRunning(self, *job);
            if (fromCloud)
                job->setStep(false, QStringLiteral("本地缓存不可用，正在从云端下载…"));
        }
        if (fromCloud) {
            // A function rather than a finished address, so the gateway is asked only when the
            // transfer wants one and can be asked again. Capturing `this` holds because the
            // transfer is awaited right here.
            AddressProvider provider = [this, config, fingerprint, i]() {
                return cloudUrl(config, fingerprint, int(i));
            };
            co_await downloadResourceFile(files[i].bytes, file, std::move(provider), files[i].sha256);
            ensureRunning(self, *job);
        }
        obtained << file;
        if (!archive)
            self->history().claims().markPlaced(file, pack.id);
        // Reports the size found on disk, so files whose size the manifest left out count as well.
        job->fileObtained(QFileInfo(file).size());
    }

    if (!archive) {
        auto item = historyRecord(pack, workFolder, workFolder, QStringLiteral("complete"));
        // The target may hold files of other origin; the names tell which ones belong to this
        // record.
        for (const ManifestFile& file : files)
            item->files << file.name;
        const std::optional<QString> unsaved = saveRecord(self->history(), item);
        job->finish(item);
        co_return withUnsavedRecord(QStringLiteral("下载完成：共 %1 个文件。").arg(entries.size()), unsaved);
    }

    // A string in the manifest takes precedence; when it is absent or of another type, the
    // password set at build time is used.
    const Json* passwordValue = member(manifest, "archive_password");
    const QString password = passwordValue && passwordValue->is_string() ? qs(passwordValue->get<std::string>())
                                                                         : QString::fromUtf8(build::archivePassword);
    QString firstVolume = joinPath(workFolder, files.front().name);
    // Unpacking starts from the first volume, which the manifest need not list first: of a.7z.002
    // and a.7z.001 the second is chosen. Without such a name the first file stays.
    for (const QString& path : obtained) {
        if (path.toLower().endsWith(QLatin1String(".7z.001"))) {
            firstVolume = path;
            break;
        }
    }
    if (volumeSet && obtained.size() != qsizetype(entries.size()))
        throw StateError(QStringLiteral("分卷下载不完整，已阻止解压。"));
    // Memory holds the record either way; the save after 7-Zip writes it.
    saveRecord(self->history(), historyRecord(pack, exportFolder, workFolder, QStringLiteral("extracting")));
    // The "extracting" record is in place by now, so markExtractionFailed() finds it if unpacking
    // fails or the job is deleted meanwhile.
    job->beginExtraction();
    {
        // 7-Zip reads the volumes: a deletion meanwhile removes them only after it exits.
        OpenFileHold hold(job);
        co_await extractArchive(firstVolume, exportFolder, password, self->downloadHooks().freeBytes);
    }
    // extractArchive() does not see a deletion, so it is noticed only here, before a "complete"
    // record could be written for a deleted job.
    ensureRunning(self, *job);
    // Takes the place of the "extracting" record, as record() keeps one per pack id.
    auto item = historyRecord(pack, exportFolder, workFolder, QStringLiteral("complete"));
    item->androidLocationName = androidLocationName();
    const std::optional<QString> unsaved = saveRecord(self->history(), item);
    job->finish(item);
    co_return withUnsavedRecord(QStringLiteral("下载完成并已自动解压到桌面：%1").arg(exportFolder), unsaved);
}

}  // namespace kestrel
