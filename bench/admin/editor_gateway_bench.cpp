// editor_gateway_bench: the resource editor's calls against a real demo
// gateway process, on a resource of 10 entries, 100 netdisk files and 20
// pictures: the read (admin_resource_p99_ms), the save with every file
// checked against the netdisk and no uploads (save_p99_ms), and 20 share
// links inspected one after another (link_check_20_ms, the slowest of 10
// rounds). Prints `name value` lines.
#include "bench_gateway.h"
#include "common/timing.h"
#include "editor_bench_resource.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

using namespace kestrel::gw;
using kestrel::bench::msSince;
using kestrel::bench::p99;
using Json = nlohmann::ordered_json;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Outlives the process object below, so a gateway killed on an early return is gone before its
    // directory is deleted.
    QTemporaryDir dir;
    QProcess gateway;
    const int port = kestrel::bench::startDemoGateway(gateway, dir.path());
    if (port == 0) {
        std::fprintf(stderr, "gateway did not start\n");
        return 1;
    }

    // 100 files on the netdisk stand-in, shared, beside the running gateway.
    const std::optional<kestrel::bench::BenchFiles> shared = kestrel::bench::shareBenchFiles(dir.path(), 100);
    if (!shared)
        return 1;
    // Refers into `shared`, which lives to the end of main, so the links stay valid for the
    // inspection rounds.
    const QStringList& links = shared->links;

    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    const std::optional<std::string> token = kestrel::bench::signInDemoAdmin(client);
    if (!token) {
        std::fprintf(stderr, "sign-in failed\n");
        return 1;
    }
    const httplib::Headers auth = {{"Authorization", "Bearer " + *token}};

    Json body = kestrel::bench::benchResourceBody(shared->entries);
    // This save creates the resource and is left out of the timings; the later ones all edit an
    // existing resource.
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
        // The time is taken as soon as the answer is in, before the status check and the parsing.
        // A failed read ends the run, so the percentile always stands on all 200 reads.
        readMs.push_back(msSince(t));
        if (!r || r->status != 200) {
            std::fprintf(stderr, "read failed\n");
            return 1;
        }
        // The first answer is kept for two uses: it is the base of the edit below and the source
        // of the entry, file and picture counts printed at the end.
        if (i == 0)
            read = Json::parse(r->body);
    }

    // The console's edit: what it read, every file sent again (filesChanged).
    Json edit{{"resource_id", "pbench"}, {"revision", read["revision"]}, {"common", read["common"]},
              {"platforms", read["platforms"]}, {"files", read["files"]}};
    std::vector<double> saveMs;
    for (int i = 0; i < 100; ++i) {
        // A new title each round makes each save a real change to the stored resource.
        edit["common"]["title"] = "基准资源 第 " + std::to_string(i) + " 版";
        QElapsedTimer t;
        t.start();
        const auto r = client.Post("/admin/resource/save", auth, edit.dump(), "application/json");
        saveMs.push_back(msSince(t));
        if (!r || r->status != 200) {
            std::fprintf(stderr, "save failed: %s\n", r ? r->body.c_str() : "no answer");
            return 1;
        }
        // Each save moves the resource on, so the next one carries the revision from this answer
        // and not the one first read. The parsing falls outside the timed part.
        edit["revision"] = Json::parse(r->body)["revision"];
    }

    double worstRound = 0;
    for (int round = 0; round < 10; ++round) {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 20; ++i) {
            // The product is taken before the remainder, so rounds start at links 0, 10, 20 up to
            // 70, then at 0 and 10 again. The highest index is 70 + 19 = 89, inside the 100 links;
            // raising the 80 above 90 or the 20 needs that checked again.
            const Json inspect{{"url", links[round * 10 % 80 + i].toStdString()}, {"code", ""}};
            const auto r = client.Post("/admin/feijipan/inspect", auth, inspect.dump(), "application/json");
            if (!r || r->status != 200) {
                std::fprintf(stderr, "inspect failed\n");
                return 1;
            }
        }
        // One figure covers a whole round of 20 calls, and the slowest round is kept instead of an
        // average.
        worstRound = std::max(worstRound, msSince(t));
    }

    // These counts come from the gateway's answer, not from the body sent, so they show what the
    // timed reads really carried.
    std::printf("resource_entries %zu\n", read["platforms"].size());
    std::printf("resource_files %zu\n", read["files"].size());
    std::printf("resource_pictures %zu\n", read["common"]["image_urls"].size());
    std::printf("admin_resource_p99_ms %.1f\n", p99(readMs));
    std::printf("save_p99_ms %.1f\n", p99(saveMs));
    std::printf("link_check_20_ms %.1f\n", worstRound);
    gateway.terminate();
    // Waits for the process to end so that it no longer uses the directory removed when main
    // returns.
    gateway.waitForFinished(10000);
    return 0;
}
