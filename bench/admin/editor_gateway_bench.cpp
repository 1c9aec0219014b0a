// editor_gateway_bench: the resource editor's calls against a real demo
// gateway process, on a resource of 10 entries, 100 netdisk files and 20
// pictures: the read (admin_resource_p99_ms), the save with every file
// checked against the netdisk and no uploads (save_p99_ms), and 20 share
// links inspected one after another (link_check_20_ms, the slowest of 10
// rounds). Prints `name value` lines.
#include "bench_gateway.h"
#include "netdisk/object_key.h"
#include "netdisk/share_link.h"
#include "storage/storage.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

using namespace kestrel::gw;
using kestrel::bench::p99;
using Json = nlohmann::ordered_json;

namespace {

double msSince(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    QProcess gateway;
    const int port = kestrel::bench::startDemoGateway(gateway, dir.path());
    if (port == 0) {
        std::fprintf(stderr, "gateway did not start\n");
        return 1;
    }

    // 100 files on the netdisk stand-in, shared, beside the running gateway.
    Json files = Json::array();
    QStringList links;
    {
        Storage storage(DatabaseConfig::sqlite(dir.path() + QStringLiteral("/gateway.sqlite")));
        storage.open();
        const QString source = dir.filePath(QStringLiteral("volume.bin"));
        for (int i = 0; i < 100; ++i) {
            QFile f(source);
            if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray(4096 + i, char('a' + i % 26))) < 0)
                return 1;
            f.close();
            QString error;
            const auto share = addNetdiskFile(storage, dir.filePath(QStringLiteral("netdisk")), source, {}, &error);
            if (!share) {
                std::fprintf(stderr, "%s\n", qPrintable(error));
                return 1;
            }
            files.push_back({{"object_key", encodeObjectKey({share->shareId, share->accessCode, share->fileId}).toStdString()},
                             {"file_name", "volume.bin"},
                             {"bytes", 4096 + i}});
            links << shareAddress(QString::fromLatin1(kDefaultShareHost), share->shareId, share->accessCode);
        }
    }

    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    const std::optional<std::string> token = kestrel::bench::signInDemoAdmin(client);
    if (!token) {
        std::fprintf(stderr, "sign-in failed\n");
        return 1;
    }
    const httplib::Headers auth = {{"Authorization", "Bearer " + *token}};

    Json pictures = Json::array();
    for (int i = 0; i < 20; ++i)
        pictures.push_back("https://cdn.example/gallery/" + std::to_string(i) + ".png");
    const char* sources[] = {"steam", "mobile", "switch", "studio"};
    Json platforms = Json::array();
    for (int i = 0; i < 10; ++i) {
        Json e{{"source", sources[i % 4]}, {"game", "基准游戏 " + std::to_string(i)}, {"published", true},
               {"pinned", false}, {"overrides", Json::object()}};
        if (i == 0)
            e["id"] = "pbench";
        platforms.push_back(std::move(e));
    }
    Json body{{"resource_id", "pbench"},
              {"common",
               {{"category", "cg"}, {"description", std::string(2000, 'd')}, {"video_url", ""},
                {"image_urls", pictures}, {"name", "基准资源"}, {"title", "基准资源 完整版"}, {"size", "0.40 MB"},
                {"price", 9.99}, {"member_included", true}, {"card_redeem", true}, {"icon_url", nullptr},
                {"cover_url", nullptr}}},
              {"platforms", platforms},
              {"files", files}};
    auto created = client.Post("/admin/resource/save", auth, body.dump(), "application/json");
    if (!created || created->status != 200) {
        std::fprintf(stderr, "create failed: %s\n", created ? created->body.c_str() : "no answer");
        return 1;
    }

    std::vector<double> readMs;
    Json read;
    for (int i = 0; i < 200; ++i) {
        QElapsedTimer t;
        t.start();
        const auto r = client.Get("/admin/resource?resource_id=pbench", auth);
        readMs.push_back(msSince(t));
        if (!r || r->status != 200) {
            std::fprintf(stderr, "read failed\n");
            return 1;
        }
        if (i == 0)
            read = Json::parse(r->body);
    }

    // The console's edit: what it read, every file sent again (filesChanged).
    Json edit{{"resource_id", "pbench"}, {"revision", read["revision"]}, {"common", read["common"]},
              {"platforms", read["platforms"]}, {"files", read["files"]}};
    std::vector<double> saveMs;
    for (int i = 0; i < 100; ++i) {
        edit["common"]["title"] = "基准资源 第 " + std::to_string(i) + " 版";
        QElapsedTimer t;
        t.start();
        const auto r = client.Post("/admin/resource/save", auth, edit.dump(), "application/json");
        saveMs.push_back(msSince(t));
        if (!r || r->status != 200) {
            std::fprintf(stderr, "save failed: %s\n", r ? r->body.c_str() : "no answer");
            return 1;
        }
        edit["revision"] = Json::parse(r->body)["revision"];
    }

    double worstRound = 0;
    for (int round = 0; round < 10; ++round) {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 20; ++i) {
            const Json inspect{{"url", links[round * 10 % 80 + i].toStdString()}, {"code", ""}};
            const auto r = client.Post("/admin/feijipan/inspect", auth, inspect.dump(), "application/json");
            if (!r || r->status != 200) {
                std::fprintf(stderr, "inspect failed\n");
                return 1;
            }
        }
        worstRound = std::max(worstRound, msSince(t));
    }

    std::printf("resource_entries %zu\n", read["platforms"].size());
    std::printf("resource_files %zu\n", read["files"].size());
    std::printf("resource_pictures %zu\n", read["common"]["image_urls"].size());
    std::printf("admin_resource_p99_ms %.1f\n", p99(readMs));
    std::printf("save_p99_ms %.1f\n", p99(saveMs));
    std::printf("link_check_20_ms %.1f\n", worstRound);
    gateway.terminate();
    gateway.waitForFinished(10000);
    return 0;
}
