// Downloads of random-sized files (1 KB to 50 MB, spread evenly over the
// orders of magnitude) through a fault-injecting file host, two at a time,
// while a simulated user pauses, resumes and deletes jobs at random moments.
// Packs come from a small pool and share three target folders and a few
// file names; the folders hold the user's own files before the run. The user
// also deletes and retries old jobs and deletes records of packs that are
// downloading again, and deletes finished records now and then.
// Every finished target must equal its source byte for byte; every failed
// job must show one of the known failure texts; nothing may be left
// half-written under a final name; no job may stop moving; every user file
// is byte-identical at the end (user_files_lost); no file a record lists
// disappears or takes another pack's bytes (foreign_files_removed).
//
//   fault_soak [--count N] [--seed S]
#include "account/session.h"
#include "context/app_context.h"
#include "downloads/download_history.h"
#include "downloads/download_hooks.h"
#include "downloads/download_queue.h"
#include "downloads/local_paths.h"
#include "model/downloaded_item.h"
#include "model/errors.h"
#include "downloads/job.h"
#include "model/json.h"
#include "support/fake_http_server.h"
#include "support/fault_file_server.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>

using namespace kestrel;
using namespace kestrel::test;

namespace {

constexpr qint64 kMinBytes = 1024;
constexpr qint64 kMaxBytes = 50LL * 1024 * 1024;
constexpr int kParallel = 2;
// A job that has not moved for this long (while not paused) is hung.
constexpr qint64 kHungMs = 60'000;
// Packs come back: a pack's earlier failed job and record meet its next run.
constexpr int kPackPool = 9;
constexpr int kFolders = 3;
// File names packs share, in the folders they share.
const char* const kNames[] = {"part0.bin", "setup.exe", "data.bin"};

struct SourceFile {
    std::string name;
    QString path;
    qint64 size = 0;
    QByteArray sha256;
};

struct Run {
    int index = 0;
    Pack pack;
    QString target;
    std::vector<SourceFile> files;
    // The digest of what stood at each final name before the run (empty: nothing).
    std::map<std::string, QByteArray> before;
    std::shared_ptr<Job> job;
    QString message;
    bool finished = false;
    bool deleted = false;
    bool hung = false;
    qint64 lastBytes = -1;
    QElapsedTimer lastMove;
};

struct Figures {
    int downloads = 0;
    int identical = 0;
    int failedWithText = 0;
    int failedOther = 0;
    int deleted = 0;
    int corrupted = 0;
    int hung = 0;
    qint64 bytes = 0;
    int nameTaken = 0;         // failed before any byte: the name was someone else's
    int oldJobsDeleted = 0;    // failed jobs of earlier runs deleted
    int oldJobsRetried = 0;    // retries of them while their pack ran again (refused)
    int retriesStarted = 0;    // retries that started a second job of a running pack: must stay 0
    int recordsDeleted = 0;
    int filesKept = 0;         // deletions that left a running download's files alone
    int userFilesLost = 0;
    int foreignFilesRemoved = 0;
};

int intArgument(int argc, char** argv, const char* name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == name)
            return std::stoi(argv[i + 1]);
    return fallback;
}

QByteArray sha256Of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

void writeRandom(const QString& path, qint64 size, QRandomGenerator& random)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray piece(1 << 20, Qt::Uninitialized);
    for (qint64 left = size; left > 0;) {
        random.fillRange(reinterpret_cast<quint32*>(piece.data()), piece.size() / 4);
        const qint64 n = std::min<qint64>(left, piece.size());
        file.write(piece.constData(), n);
        left -= n;
    }
}

// Texts a failed job may show: the transfer's own failures after three
// attempts, and what the error mapping makes of refused addresses.
bool knownFailureText(const QString& error)
{
    static const QStringList prefixes = {
        QStringLiteral("下载连续重试 3 次仍失败："),
        QStringLiteral("下载地址已过期或被拒绝，请重试；若持续失败，请联系管理员。"),
        QStringLiteral("服务器返回的续传范围不正确，已停止写入以防止文件损坏。"),
        QStringLiteral("下载文件不完整："),
        QStringLiteral("目标位置已有同名文件："),
    };
    // The text form of the failure may lead with its kind.
    QString text = error;
    for (const QString& kind : {QStringLiteral("Bad state: "), QStringLiteral("HttpException: ")})
        if (text.startsWith(kind))
            text = text.mid(kind.size());
    for (const QString& prefix : prefixes)
        if (text.startsWith(prefix))
            return true;
    return false;
}

FileFault randomFault(QRandomGenerator& random, qint64 size)
{
    FileFault fault;
    switch (random.bounded(9)) {
    case 0:
        fault.kind = FileFault::DropAfter;
        fault.bytes = random.bounded(size);
        break;
    case 1:
        fault.kind = FileFault::WrongRange;
        fault.contentRange = "bytes 0-" + std::to_string(size - 1) + "/" + std::to_string(size);
        break;
    case 2: fault.kind = FileFault::IgnoreRange; break;
    case 3: fault.kind = FileFault::OmitContentRange; break;
    case 4:
        fault.kind = FileFault::Status;
        fault.status = random.bounded(2) ? 500 : 503;
        break;
    case 5:
        fault.kind = FileFault::Stall;
        fault.bytes = random.bounded(size);
        fault.delayMs = 4000;
        break;
    case 6:
        fault.kind = FileFault::StallBeforeHead;
        fault.delayMs = 4000;
        break;
    case 7:
        fault.kind = FileFault::Dribble;
        fault.bytes = std::max<qint64>(4096, size / 100);
        fault.delayMs = 10;
        break;
    default:
        fault.kind = FileFault::DropAfter;
        fault.bytes = 0;
        break;
    }
    return fault;
}

class Soak {
public:
    Soak(int count, quint32 seed) : m_count(count), m_random(seed)
    {
        m_env.writeCloudConfig(m_gateway.baseUrl(), {{"enabled", true}});
        m_context.services().session.begin(QStringLiteral("soak_user"), QStringLiteral("tok-soak"), std::nullopt, {});
        DownloadHooks& hooks = m_downloads.downloadHooks();
        // The pauses between attempts, shortened twentyfold; deletion still wakes them.
        hooks.sleep = [](std::shared_ptr<Job> job, int ms) { return sleepUnlessCancelled(std::move(job), ms / 20); };
        hooks.stallTimeoutMs = 1500;
        m_gateway.on("POST", "/download/manifest", [this](const RecordedRequest& r) {
            const std::string id = Json::parse(r.body).value("pack_id", "");
            std::lock_guard lock(m_mutex);
            auto it = m_manifests.find(id);
            return it == m_manifests.end() ? FakeReply(404, R"({"error":"资源不存在"})") : FakeReply(200, it->second);
        });
        m_gateway.json("POST", "/download/start", 200, "{}");
        m_gateway.on("POST", "/download-url", [this](const RecordedRequest& r) {
            const Json body = Json::parse(r.body);
            const std::string path =
                "/files/" + body.value("pack_id", "") + "/" + std::to_string(body.value("file_index", -1));
            return FakeReply(200, Json({{"url", m_files.url(path).toStdString()}}).dump());
        });
        QDir().mkpath(sourceDir());
        plantUserFiles();
    }

    QCoro::Task<void> run()
    {
        QTimer user;
        user.setInterval(50);
        QObject::connect(&user, &QTimer::timeout, [this] { actLikeAUser(); });
        user.start();
        QTimer release;
        release.setInterval(5000);
        QObject::connect(&release, &QTimer::timeout, [this] { m_files.releaseStalls(); });
        release.start();

        int next = 0;
        std::vector<QCoro::Task<void>> lanes;
        for (int lane = 0; lane < kParallel; ++lane)
            lanes.push_back(runLane(next));
        for (auto& lane : lanes)
            co_await std::move(lane);
    }

    // What the user had before the run must be there, unchanged, after it;
    // what the records list must be there with its own pack's bytes.
    void finalChecks()
    {
        // The next start reads the history back and clears what saves left behind.
        test::run(m_history.loadDownloadedItems());
        for (const auto& [path, sha] : m_userFiles)
            if (sha256Of(path) != sha) {
                ++m_figures.userFilesLost;
                std::fprintf(stderr, "user file lost: %s\n", qPrintable(path));
            }
        checkRecordedFiles(true);
    }

    const Figures& figures() const { return m_figures; }

private:
    QString sourceDir() const { return m_env.root() + QStringLiteral("/sources"); }
    QString folder(int k) const { return m_env.root() + QStringLiteral("/targets/%1").arg(k % kFolders); }

    void plant(const QString& path, qint64 size)
    {
        QDir().mkpath(QFileInfo(path).path());
        writeRandom(path, size, m_random);
        m_userFiles[path] = sha256Of(path);
    }

    // The user's own files: beside the downloads, at a name packs use, a
    // folder at such a name, and a copy of the history of their own.
    void plantUserFiles()
    {
        for (int k = 0; k < kFolders; ++k)
            plant(folder(k) + QStringLiteral("/notes-%1.txt").arg(k), 10000 + k);
        plant(folder(0) + QStringLiteral("/part0.bin"), 70000);
        plant(folder(1) + QStringLiteral("/data.bin/inner.txt"), 3000);
        plant(folder(2) + QStringLiteral("/part0.bin.backup"), 5000);
        plant(desktopRoot() + QStringLiteral("/download_history.json.backup"), 2000);
        QFile old(desktopRoot() + QStringLiteral("/download_history.json.backup"));
        if (old.open(QIODevice::ReadWrite))
            old.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime);
    }

    bool packRunning(const QString& packId) const
    {
        return std::any_of(m_running.begin(), m_running.end(), [&](const auto& r) {
            return r->pack.id == packId && r->job && r->job->active();
        });
    }

    // Every file a record lists is there (with `digests`: holding bytes its
    // own pack published); each missing or foreign file counts once.
    void checkRecordedFiles(bool digests)
    {
        for (const auto& item : m_history.downloadedItems()) {
            for (const QString& name : item->files) {
                const QString path = joinPath(item->exportPath, name);
                if (m_foreignSeen.count(path))
                    continue;
                bool lost = !QFileInfo(path).isFile();
                if (!lost && digests)
                    lost = !m_packShas[item->pack.id].count(sha256Of(path));
                if (lost) {
                    m_foreignSeen.insert(path);
                    ++m_figures.foreignFilesRemoved;
                    std::fprintf(stderr, "recorded file gone or foreign: %s\n", qPrintable(path));
                }
            }
        }
    }

    QCoro::Task<void> runLane(int& next)
    {
        while (next < m_count) {
            const int index = next++;
            co_await runOne(index);
        }
    }

    // Pack k lands in folder k % 3; its names (one or two of the shared ones)
    // stay the same from run to run, as a pack's do.
    // A pack gets new files only when nothing of its earlier files may be
    // resumed (no failed job of it, no partial file): a pack's files do not
    // change under a download of it.
    bool mayChange(const QString& packId, int k) const
    {
        for (const auto& job : m_downloads.jobs())
            if (job->pack.id == packId && !job->done)
                return false;
        for (int i = 0; i < 1 + k % 2; ++i)
            if (QFileInfo::exists(folder(k) + u'/' + QLatin1String(kNames[(k / 3 + i) % 3]) +
                                  QStringLiteral(".downloading")))
                return false;
        return true;
    }

    void publish(Run& run, int k)
    {
        const int fileCount = 1 + k % 2;
        Json list = Json::array();
        std::vector<SourceFile>& current = m_packFiles[k];
        const bool fresh = current.empty() || mayChange(run.pack.id, k);
        if (fresh) {
            for (const SourceFile& old : current)
                QFile::remove(old.path);
            current.clear();
        }
        for (int i = 0; i < fileCount; ++i) {
            const std::string url = "/files/" + run.pack.id.toStdString() + "/" + std::to_string(i);
            if (!fresh) {
                const SourceFile& file = current[size_t(i)];
                const int faults = int(m_random.bounded(4));
                for (int f = 0; f < faults; ++f)
                    m_files.pushFault(url, randomFault(m_random, file.size));
                list.push_back({{"file_name", file.name}, {"bytes", file.size}, {"object_key", "feijipan:soak"}});
                run.files.push_back(file);
                continue;
            }
            const double exponent =
                std::log(double(kMinBytes)) +
                m_random.generateDouble() * (std::log(double(kMaxBytes)) - std::log(double(kMinBytes)));
            SourceFile file;
            file.size = qint64(std::exp(exponent));
            // Distinct within the pack, shared with the other packs.
            file.name = kNames[(k / 3 + i) % 3];
            file.path = sourceDir() + QStringLiteral("/%1-%2.bin").arg(run.index).arg(i);
            writeRandom(file.path, file.size, m_random);
            file.sha256 = sha256Of(file.path);
            m_packShas[run.pack.id].insert(file.sha256);
            m_allShas.insert(file.sha256);
            m_files.serveFile(url, file.path);
            const int faults = int(m_random.bounded(4));
            for (int f = 0; f < faults; ++f)
                m_files.pushFault(url, randomFault(m_random, file.size));
            list.push_back({{"file_name", file.name}, {"bytes", file.size}, {"object_key", "feijipan:soak"}});
            current.push_back(file);
            run.files.push_back(std::move(file));
        }
        const Json manifest = {{"files", list}, {"archive_password", nullptr}, {"fingerprint", {{"v", run.index}}}};
        std::lock_guard lock(m_mutex);
        m_manifests[run.pack.id.toStdString()] = manifest.dump();
    }

    QCoro::Task<void> runOne(int index)
    {
        auto run = std::make_shared<Run>();
        run->index = index;
        // A pack of the pool that is not downloading now.
        int k = int(m_random.bounded(kPackPool));
        while (packRunning(QStringLiteral("soak-%1").arg(k)))
            k = (k + 1) % kPackPool;
        run->pack.id = QStringLiteral("soak-%1").arg(k);
        run->pack.game = QStringLiteral("浸泡");
        run->pack.title = QString::number(index);
        run->pack.free = true;
        run->target = folder(k);
        publish(*run, k);
        for (const SourceFile& file : run->files) {
            const QString path = run->target + u'/' + QString::fromStdString(file.name);
            run->before[file.name] = QFileInfo(path).isFile() ? sha256Of(path) : QByteArray();
        }
        ++m_figures.downloads;

        DownloadQueue::Started started = m_downloads.enqueue(run->pack, run->target);
        run->job = started.job;  // none when the queue refused
        run->lastMove.start();
        m_running.push_back(run);
        run->message = co_await std::move(started.outcome);
        run->finished = true;
        m_running.erase(std::find(m_running.begin(), m_running.end(), run));
        co_await settle(*run);
        check(*run);
        // Now and then the user deletes what finished (its files with it).
        if (run->job && run->job->done && run->job->savedItem && m_random.bounded(10) < 6)
            deleteRecord(run->job->savedItem);
    }

    void deleteRecord(const std::shared_ptr<DownloadedItem>& item)
    {
        const auto& items = m_history.downloadedItems();
        if (std::find(items.begin(), items.end(), item) == items.end())
            return;
        try {
            if (m_history.deleteDownloaded(item) == DownloadHistory::Deletion::FilesKept)
                ++m_figures.filesKept;
            ++m_figures.recordsDeleted;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "record not deleted: %s\n", qPrintable(errorText(e)));
        }
        checkRecordedFiles(false);
    }

    // A deleted job's files go once its last open file is closed.
    QCoro::Task<void> settle(const Run& run)
    {
        if (!run.job || !run.job->cancelled)
            co_return;
        for (int i = 0; i < 100 && run.job->openFiles > 0; ++i) {
            QTimer wait;
            wait.setSingleShot(true);
            wait.start(20);
            co_await wait;
        }
    }

    void check(const Run& run)
    {
        const Job* job = run.job.get();
        bool intact = true;
        for (const SourceFile& file : run.files) {
            const QString target = run.target + u'/' + QString::fromStdString(file.name);
            const QByteArray before = run.before.at(file.name);
            const QByteArray now = QFileInfo(target).isFile() ? sha256Of(target) : QByteArray();
            // A final name holds some pack's whole file (this run's, or another
            // pack's in a shared folder), or what was there before: never a mix.
            if (!now.isEmpty() && now != before && !m_allShas.count(now))
                intact = false;
            if (job && job->done && now != file.sha256) {
                intact = false;
                std::fprintf(stderr, "finished but not its bytes: %s %s size=%lld expected=%lld before=%d all=%d\n",
                             qPrintable(run.pack.id), qPrintable(target), (long long)QFileInfo(target).size(),
                             (long long)file.size, int(now == before), int(m_allShas.count(now)));
            }
            const QString partial = target + QStringLiteral(".downloading");
            // A deletion leaves no partial file behind (unless a newer run of the pack writes it).
            if (job && job->cancelled && QFileInfo::exists(partial) &&
                !m_history.claims().runningHolder(partial, job))
                intact = false;
        }
        if (!intact) {
            ++m_figures.corrupted;
            std::fprintf(stderr, "corrupted: %d %s\n", run.index, qPrintable(run.message));
        }
        if (run.hung) {
            ++m_figures.hung;
            return;
        }
        if (!job) {
            ++m_figures.failedOther;
            std::fprintf(stderr, "refused: %d %s\n", run.index, qPrintable(run.message));
        } else if (job->done) {
            if (intact)
                ++m_figures.identical;
            for (const SourceFile& file : run.files)
                m_figures.bytes += file.size;
        } else if (job->cancelled) {
            ++m_figures.deleted;
        } else if (job->error && knownFailureText(*job->error)) {
            ++m_figures.failedWithText;
            if (job->error->contains(QStringLiteral("目标位置已有同名文件：")))
                ++m_figures.nameTaken;
        } else {
            ++m_figures.failedOther;
            std::fprintf(stderr, "failed without a known text: %d %s\n", run.index,
                         qPrintable(job->error.value_or(run.message)));
        }
    }

    // Old failed jobs: deleted, or while their pack downloads again retried
    // (which must be refused) or deleted (which must leave the files).
    void handleOldJobs()
    {
        std::vector<std::shared_ptr<Job>> old;
        for (const auto& job : m_downloads.jobs())
            if (job->error)
                old.push_back(job);
        if (old.empty())
            return;
        const std::shared_ptr<Job> job = old[m_random.bounded(quint32(old.size()))];
        if (packRunning(job->pack.id) && m_random.bounded(2) == 0) {
            DownloadQueue::Started started = m_downloads.retry(job);
            ++m_figures.oldJobsRetried;
            if (started.job) {
                ++m_figures.retriesStarted;
                std::fprintf(stderr, "a retry started a second job of %s\n", qPrintable(job->pack.id));
                m_downloads.deleteJob(started.job);
            }
            return;
        }
        if (m_downloads.deleteJob(job) == DownloadQueue::Deletion::FilesKept)
            ++m_figures.filesKept;
        ++m_figures.oldJobsDeleted;
        checkRecordedFiles(false);
    }

    // The record of a pack that is downloading again.
    void deleteRecordOfARunningPack()
    {
        for (const auto& item : std::vector(m_history.downloadedItems()))
            if (packRunning(item->pack.id)) {
                deleteRecord(item);
                return;
            }
    }

    // Every 50 ms: each running job may be paused (and resumed a moment
    // later) or, rarely, deleted; a job that has not moved for long is hung.
    // Old jobs and records come up now and then.
    void actLikeAUser()
    {
        const quint32 chance = m_random.bounded(1000);
        if (chance < 60)
            handleOldJobs();
        else if (chance < 100)
            deleteRecordOfARunningPack();
        for (const auto& run : std::vector<std::shared_ptr<Run>>(m_running)) {
            const std::shared_ptr<Job>& job = run->job;
            if (!job || run->finished || !job->active())
                continue;
            if (job->currentBytes != run->lastBytes || job->paused || job->extracting) {
                run->lastBytes = job->currentBytes;
                run->lastMove.restart();
            } else if (run->lastMove.elapsed() > kHungMs && !run->hung) {
                run->hung = true;
                std::fprintf(stderr, "hung: %d at %lld bytes\n", run->index, static_cast<long long>(job->currentBytes));
                m_downloads.deleteJob(job);
                continue;
            }
            const quint32 roll = m_random.bounded(1000);
            if (roll < 5) {
                m_downloads.deleteJob(job);
            } else if (roll < 90 && !job->paused) {
                m_downloads.toggleJobPause(job);
                const int resumeAfter = 50 + int(m_random.bounded(700));
                std::weak_ptr<Job> weak = job;
                QTimer::singleShot(resumeAfter, [this, weak] {
                    if (auto j = weak.lock(); j && j->paused && j->active())
                        m_downloads.toggleJobPause(j);
                });
            }
        }
    }

    int m_count;
    QRandomGenerator m_random;
    TestEnv m_env;
    FakeHttpServer m_gateway;
    FaultFileServer m_files;
    AppContext m_context;
    DownloadQueue& m_downloads = m_context.services().downloads;
    DownloadHistory& m_history = m_context.services().downloadHistory;
    std::map<QString, QByteArray> m_userFiles;
    std::map<QString, std::set<QByteArray>> m_packShas;
    std::set<QString> m_foreignSeen;
    std::set<QByteArray> m_allShas;
    std::map<int, std::vector<SourceFile>> m_packFiles;  // each pack's current files
    std::mutex m_mutex;
    std::map<std::string, std::string> m_manifests;
    std::vector<std::shared_ptr<Run>> m_running;
    Figures m_figures;
};

void figure(const char* name, qint64 value)
{
    std::printf("%s %lld\n", name, static_cast<long long>(value));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int count = intArgument(argc, argv, "--count", 200);
    const quint32 seed = quint32(intArgument(argc, argv, "--seed", 20240611));
    QElapsedTimer clock;
    clock.start();
    Soak soak(count, seed);
    test::run(soak.run());
    soak.finalChecks();
    const Figures& f = soak.figures();
    figure("downloads", f.downloads);
    figure("identical", f.identical);
    figure("failed_with_text", f.failedWithText);
    figure("failed_other", f.failedOther);
    figure("deleted", f.deleted);
    figure("corrupted", f.corrupted);
    figure("hung", f.hung);
    figure("name_taken", f.nameTaken);
    figure("old_jobs_deleted", f.oldJobsDeleted);
    figure("old_jobs_retried", f.oldJobsRetried);
    figure("retries_started", f.retriesStarted);
    figure("records_deleted", f.recordsDeleted);
    figure("files_kept_for_running", f.filesKept);
    figure("user_files_lost", f.userFilesLost);
    figure("foreign_files_removed", f.foreignFilesRemoved);
    figure("mib_verified", f.bytes >> 20);
    figure("seconds", clock.elapsed() / 1000);
    return f.corrupted > 0 || f.hung > 0 || f.userFilesLost > 0 || f.foreignFilesRemoved > 0 || f.retriesStarted > 0
               ? 1
               : 0;
}
