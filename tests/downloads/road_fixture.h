#pragma once
// A station for whole downloads: a scripted gateway (manifest, start,
// addresses), the fault-injecting file host, and services with a signed-in
// session and downloads enabled. Pauses between attempts are recorded, not slept.
#include "account/session.h"
#include "downloads/download_history.h"
#include "model/downloaded_item.h"
#include "support/fake_http_server.h"
#include "transfer_fixture.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace kestrel::test {

struct StationFile {
    std::string name;  // file_name in the manifest
    QByteArray content;
};

struct RoadFixture {
    TestEnv env;
    FakeHttpServer gateway;
    FaultFileServer files;
    std::unique_ptr<AppContext> context = std::make_unique<AppContext>();
    QString target = env.root() + QStringLiteral("/T");
    QList<int> sleeps;
    std::map<std::string, Json> manifests;  // by pack id

    RoadFixture()
    {
        env.writeCloudConfig(gateway.baseUrl(), {{"enabled", true}});
        session().begin(QStringLiteral("kestrel_user"), QStringLiteral("tok-1"), std::nullopt, {});
        queue().downloadHooks().sleep = [this](std::shared_ptr<Job>, int ms) -> QCoro::Task<void> {
            sleeps << ms;
            co_return;
        };
        queue().downloadHooks().stallTimeoutMs = 2000;
        gateway.on("POST", "/download/manifest", [this](const RecordedRequest& r) {
            const std::string id = Json::parse(r.body).value("pack_id", "");
            auto it = manifests.find(id);
            return it == manifests.end() ? FakeReply(404, R"({"error":"资源不存在"})")
                                         : FakeReply(200, it->second.dump());
        });
        gateway.json("POST", "/download/start", 200, "{}");
        gateway.on("POST", "/download-url", [this](const RecordedRequest& r) {
            const Json body = Json::parse(r.body);
            const std::string path =
                "/files/" + body.value("pack_id", "") + "/" + std::to_string(body.value("file_index", -1));
            return FakeReply(200, Json({{"url", files.url(path).toStdString()}, {"expires_in", 600}}).dump());
        });
    }

    Services services() const { return context->services(); }
    DownloadQueue& queue() const { return context->services().downloads; }
    Session& session() const { return context->services().session; }
    DownloadHistory& history() const { return context->services().downloadHistory; }

    // Publishes the files of a pack: served by the file host, listed in its manifest.
    void publish(const QString& packId, const std::vector<StationFile>& packFiles, Json extra = Json::object())
    {
        Json list = Json::array();
        for (size_t i = 0; i < packFiles.size(); ++i) {
            files.serve("/files/" + packId.toStdString() + "/" + std::to_string(i), packFiles[i].content);
            list.push_back({{"file_name", packFiles[i].name},
                            {"bytes", packFiles[i].content.size()},
                            {"object_key", "feijipan:abc" + std::to_string(i)}});
        }
        Json manifest = {{"files", list}, {"archive_password", nullptr}, {"fingerprint", {{"v", 1}}}};
        for (const auto& [key, value] : extra.items())
            manifest[key] = value;
        manifests[packId.toStdString()] = manifest;
    }

    static Pack pack(const QString& id, const QString& resourceId = QString())
    {
        Pack p;
        p.id = id;
        p.game = QStringLiteral("零点回声");
        p.title = QStringLiteral("完整资源档案");
        p.free = true;
        if (!resourceId.isEmpty())
            p.resourceId = resourceId;
        return p;
    }

    QString download(const Pack& p) { return run(queue().download(p, target)); }

    // The first running job of `packId` is paused as soon as it has taken its
    // paths and shows its first step, before its first file: the test acts
    // while it holds them, then resumes it.
    std::shared_ptr<std::shared_ptr<Job>> holdWhenStarted(const QString& packId)
    {
        auto held = std::make_shared<std::shared_ptr<Job>>();
        QObject::connect(&queue(), &DownloadQueue::changed, &queue(), [this, held, packId] {
            if (*held)
                return;
            for (const auto& j : queue().jobs())
                if (j->pack.id == packId && j->active() && !j->note.isEmpty()) {
                    j->pause();
                    *held = j;
                }
        });
        return held;
    }

    // Every attempt at file `index` of `packId` answers 500, so its job fails.
    void failFile(const QString& packId, int index)
    {
        FileFault refused;
        refused.kind = FileFault::Status;
        refused.status = 500;
        for (int i = 0; i < 3; ++i)
            files.pushFault("/files/" + packId.toStdString() + "/" + std::to_string(index), refused);
    }

    // The history cannot be written: its file is a folder, or the desktop
    // root lies under a plain file. Works as root too, unlike permissions.
    void breakHistory(const QString& how)
    {
        if (how == QLatin1String("history file")) {
            QFile::remove(DownloadHistory::downloadHistoryFile());
            QDir().mkpath(DownloadHistory::downloadHistoryFile() + "/held");
        } else {
            QDir(env.root() + "/Desktop").removeRecursively();
            writeFile(env.root() + "/Desktop", "a file where the desktop folder should be");
        }
    }
    std::shared_ptr<Job> job() const { return queue().jobs().empty() ? nullptr : queue().jobs().front(); }
    int addressRequests() const { return gateway.count("POST", "/download-url"); }
};

inline QByteArray noiseBytes(qint64 size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(generator.generate() & 0xFF);
    return bytes;
}

// Files to pack: a few hundred KB that do not compress.
inline std::vector<StationFile> sourceFiles()
{
    return {{"readme.txt", "零点回声 — 资源档案\n"},
            {"data/level1.bin", noiseBytes(200000, 1)},
            {"data/level2.bin", noiseBytes(150000, 2)}};
}

// Packs `sources` with real 7-Zip into `folder`/name (volumes of `volumeBytes`
// when above 0) and gives the archive files in order.
inline std::vector<StationFile> makeArchive(const QString& folder, const QString& name, const QString& password,
                                            qint64 volumeBytes, const std::vector<StationFile>& sources = sourceFiles())
{
    const QString input = folder + QStringLiteral("/input-") + name;
    for (const StationFile& f : sources)
        writeFile(input + u'/' + QString::fromStdString(f.name), f.content);
    QStringList arguments = {QStringLiteral("a"),       folder + u'/' + name,    QStringLiteral("-p") + password,
                             QStringLiteral("-mhe=on"), QStringLiteral("-mx=1"), QStringLiteral("-y")};
    if (volumeBytes > 0)
        arguments << QStringLiteral("-v%1b").arg(volumeBytes);
    arguments << input + QStringLiteral("/*");
    QProcess process;
    process.start(QStringLiteral("7zz"), arguments);
    process.waitForFinished(60000);
    std::vector<StationFile> out;
    const QStringList produced = QDir(folder).entryList({name + QStringLiteral("*")}, QDir::Files, QDir::Name);
    for (const QString& file : produced)
        out.push_back({file.toStdString(), readAll(folder + u'/' + file)});
    return out;
}

}  // namespace kestrel::test
