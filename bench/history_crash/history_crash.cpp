// A child process appends records to the download history and saves it
// again and again, saying "saved <id>" after each save returns; the parent
// kills it with SIGKILL at a random moment and then reads the file. The file
// must always parse, and every record of the last save the child reported
// must be in it.
//
//   history_crash [--kills N] [--seed S]
#include "catalog/catalog.h"
#include "context/app_context.h"
#include "downloads/download_history.h"
#include "downloads/history_file.h"
#include "downloads/local_paths.h"
#include "model/downloaded_item.h"
#include "model/json.h"
#include "support/fake_platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <string>
#include <unistd.h>

using namespace kestrel;

namespace {

// Starting over keeps the file (and each save) small enough for many saves per run.
constexpr int kKillsPerHistory = 50;

int intArgument(int argc, char** argv, const char* name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == name)
            return std::stoi(argv[i + 1]);
    return fallback;
}

QString stringArgument(int argc, char** argv, const char* name)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == name)
            return QString::fromLocal8Bit(argv[i + 1]);
    return {};
}

void say(const std::string& line)
{
    const std::string text = line + "\n";
    // Straight to the pipe: nothing buffered is lost with the process.
    (void)!::write(1, text.data(), text.size());
}

// Loads what is there and appends one record after another until killed.
int child(const QString& root)
{
    test::FakePlatform platform(root);
    Platform::setCurrent(&platform);
    AppContext context;
    const Services s = context.services();
    const QString exportFolder = root + QStringLiteral("/exports");
    QDir().mkpath(exportFolder);
    int next = 0;
    if (const std::optional<Json> list = readHistoryFile(DownloadHistory::downloadHistoryFile())) {
        std::vector<std::shared_ptr<DownloadedItem>> items;
        for (const Json& element : *list) {
            if (auto item = historyItemFrom(element, s.catalog.packs(), int(items.size())))
                items.push_back(item);
            next = std::max(next, std::stoi(element.value("pack_id", "rec-0").substr(4)) + 1);
        }
        s.downloadHistory.replace(std::move(items));
    }
    say("ready");
    for (;; ++next) {
        auto item = std::make_shared<DownloadedItem>();
        item->pack.id = QStringLiteral("rec-%1").arg(next);
        item->pack.game = QStringLiteral("记录");
        item->pack.title = QString::number(next);
        item->exportPath = exportFolder;
        item->cachePath = exportFolder;
        item->extractionState = QStringLiteral("complete");
        // Each id is new, so the record is appended to the list before the save.
        s.downloadHistory.record(item);
        say("saved " + std::to_string(next));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString childRoot = stringArgument(argc, argv, "--child");
    if (!childRoot.isEmpty())
        return child(childRoot);

    const int kills = intArgument(argc, argv, "--kills", 1000);
    QRandomGenerator random(quint32(intArgument(argc, argv, "--seed", 7)));
    QTemporaryDir dir;
    const QString root = dir.path();
    test::FakePlatform platform(root);
    Platform::setCurrent(&platform);
    const QString file = DownloadHistory::downloadHistoryFile();

    int done = 0, parseFailures = 0, lostRecords = 0, startFailures = 0;
    int confirmed = -1;  // the last record a child reported saved since the file was started
    qint64 savesSeen = 0;
    QElapsedTimer clock;
    clock.start();
    for (int k = 0; k < kills; ++k) {
        if (k % kKillsPerHistory == 0) {
            QFile::remove(file);
            confirmed = -1;
        }
        QProcess process;
        process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), root});
        if (!process.waitForStarted() || !process.waitForReadyRead(10000)) {
            ++startFailures;
            process.kill();
            process.waitForFinished();
            continue;
        }
        // Once the child is saving: anywhere in the next few saves,
        // including in the middle of one.
        QByteArray seen;
        while (!seen.contains("saved") && process.waitForReadyRead(10000))
            seen += process.peek(1 << 16);
        QThread::usleep(random.bounded(8000u));
        process.kill();
        process.waitForFinished();
        ++done;

        for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
            if (line.startsWith("saved ")) {
                confirmed = std::max(confirmed, line.mid(6).toInt());
                ++savesSeen;
            }
        }
        std::optional<Json> list;
        try {
            list = readHistoryFile(file);
        } catch (const std::exception& e) {
            ++parseFailures;
            std::fprintf(stderr, "kill %d: %s\n", k, e.what());
            continue;
        }
        // Every run appends to what the earlier runs saved: all ids up to
        // the last one reported must be there.
        QSet<int> present;
        if (list)
            for (const Json& element : *list)
                present.insert(std::stoi(element.value("pack_id", "rec--1").substr(4)));
        for (int id = 0; id <= confirmed; ++id)
            if (!present.contains(id)) {
                ++lostRecords;
                std::fprintf(stderr, "kill %d: record %d lost\n", k, id);
            }
    }
    // What a kill may leave beside the file: the temporary file of a save cut short.
    QStringList beside = QDir(desktopRoot()).entryList(QDir::Files | QDir::Hidden);
    beside.removeAll(QStringLiteral("download_history.json"));
    const int leftovers = int(beside.size());

    std::printf("kills %d\nparse_failures %d\nlost_records %d\nstart_failures %d\nsaves_reported %lld\n"
                "leftover_temp_files %d\nseconds %.1f\n",
                done, parseFailures, lostRecords, startFailures, static_cast<long long>(savesSeen), leftovers,
                double(clock.elapsed()) / 1000.0);
    return parseFailures > 0 || lostRecords > 0 ? 1 : 0;
}
