// admin_image_bench: starts kestrel_gateway on a demo station, uploads 20
// large pictures (a 5 MiB 6000 × 4000 JPEG and a 4000 × 4000 PNG, four at
// once) while a loop reads /catalog, then fills the station to 10,000 packs
// and reads /admin/catalog: the first answer listing them (the kept copy
// rebuilt) as admin_catalog_cold_ms, the 60 after it as admin_catalog_p99_ms.
// Prints `name value` lines.
#include "bench_gateway.h"
#include "storage/storage.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

using namespace kestrel::gw;
using kestrel::bench::p99;

namespace {

// Resident memory of a process in MiB, read from the Linux /proc file system. Where that file
// cannot be read the result is 0, so the growth printed at the end is then 0 too.
double rssMib(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The value is in kB: "VmRSS: 204800 kB" is cut after the colon, trimmed and split, and
        // 204800 / 1024 gives 200.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

QByteArray encode(const QImage& image, const char* format, int quality)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.write(image);
    return out;
}

// Photo-like: gradients with grain, so JPEG lands near 5 MiB.
QImage photo(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    // The fixed seed gives the same pixels on every run, so the upload sizes stay comparable
    // between runs.
    QRandomGenerator rng(7);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int grain = int(rng.bounded(48));
            // Sums above 255 wrap instead of being clamped: near the right edge 254 + 47 = 301
            // becomes 45.
            line[x] = qRgb((x * 255 / w + grain) & 255, (y * 255 / h + grain) & 255, ((x + y) / 32 + grain) & 255);
        }
    }
    return image;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    constexpr qsizetype kLimit = 5 * 1024 * 1024;

    // The pictures: the largest JPEG quality that stays within 5 MiB.
    const QImage big = photo(6000, 4000);
    QByteArray jpeg;
    // Tries 95, 90 and so on down to 10 and stops at the first that fits; if none does, the
    // picture of quality 10 is kept.
    for (int q = 95; q >= 10; q -= 5) {
        jpeg = encode(big, "jpeg", q);
        if (jpeg.size() <= kLimit)
            break;
    }
    // Scaling down and up again without smoothing turns each kept pixel into a 4 × 4 block, which
    // PNG packs far better than grain that differs at every pixel.
    QByteArray png = encode(photo(4000, 4000).scaled(1000, 1000).scaled(4000, 4000), "png", -1);
    if (png.size() > kLimit)
        png = encode(QImage(4000, 4000, QImage::Format_RGB32), "png", -1);
    std::fprintf(stderr, "jpeg %lld bytes, png %lld bytes\n", qint64(jpeg.size()), qint64(png.size()));
    // The bodies are built once, outside the timed part. Base64 adds a third: a picture of exactly
    // 5 MiB, 5,242,880 bytes, becomes 6,990,508 characters.
    const std::string jpegBody = nlohmann::json{{"pack_id", "bench"},
                                                {"kind", "cover"},
                                                {"file_name", "big.jpg"},
                                                {"data_base64", jpeg.toBase64().toStdString()}}
                                     .dump();
    const std::string pngBody = nlohmann::json{{"pack_id", "bench"},
                                               {"kind", "gallery"},
                                               {"file_name", "big.png"},
                                               {"data_base64", png.toBase64().toStdString()}}
                                    .dump();

    // Declared before the process so that it is destroyed after it: on an early return QProcess
    // first kills the gateway, then its data directory is removed.
    QTemporaryDir dir;
    QProcess gateway;
    const int port = kestrel::bench::startDemoGateway(gateway, dir.path());
    if (port == 0) {
        std::fprintf(stderr, "gateway did not start\n");
        return 1;
    }
    const qint64 pid = gateway.processId();

    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(120, 0);
    const std::optional<std::string> token = kestrel::bench::signInDemoAdmin(client);
    if (!token) {
        std::fprintf(stderr, "sign-in failed\n");
        return 1;
    }
    const httplib::Headers auth = {{"Authorization", "Bearer " + *token}};

    // Warm up (first decode loads plug-ins), then the baseline.
    client.Post("/admin/image", auth, pngBody, "application/json");
    const double baseline = rssMib(pid);
    std::atomic<double> peak{baseline};
    std::atomic<bool> uploading{true};
    std::thread sampler([&] {
        while (uploading) {
            const double now = rssMib(pid);
            // The sampler is the only thread that writes the peak, so a separate compare and store
            // is enough. It looks every 20 ms and can miss a shorter spike.
            if (now > peak)
                peak = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    std::vector<double> catalogMs;
    std::thread reader([&] {
        httplib::Client c("127.0.0.1", port);
        while (uploading) {
            QElapsedTimer t;
            t.start();
            const auto r = c.Get("/catalog");
            // Only answers with status 200 are counted. The vector needs no lock, because main
            // reads it after joining this thread.
            if (r && r->status == 200)
                catalogMs.push_back(double(t.nsecsElapsed()) / 1e6);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });

    std::mutex lock;
    std::vector<double> uploadMs;
    int busy = 0;
    int failed = 0;
    std::atomic<int> next{0};
    std::vector<std::thread> uploaders;
    for (int u = 0; u < 4; ++u) {
        uploaders.emplace_back([&] {
            httplib::Client c("127.0.0.1", port);
            c.set_read_timeout(120, 0);
            // Each thread takes the next free index from the shared counter, so a slow upload does
            // not hold up the others. Even numbers send the JPEG and odd ones the PNG, ten of
            // each.
            for (int i = next++; i < 20; i = next++) {
                const std::string& body = i % 2 ? pngBody : jpegBody;
                QElapsedTimer t;
                t.start();
                auto r = c.Post("/admin/image", auth, body, "application/json");
                // 503 + Retry-After: the client tries again; the wait counts.
                while (r && r->status == 503) {
                    {
                        // The inner scope releases the lock before the sleep, so a waiting
                        // uploader does not block the others. The retries have no limit, while a
                        // lost connection ends the loop and counts as failed.
                        std::lock_guard g(lock);
                        ++busy;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    r = c.Post("/admin/image", auth, body, "application/json");
                }
                std::lock_guard g(lock);
                if (r && r->status == 200)
                    uploadMs.push_back(double(t.nsecsElapsed()) / 1e6);
                else
                    ++failed;
            }
        });
    }
    for (auto& t : uploaders)
        t.join();
    // Must come after the uploaders are joined and before the other two joins: the reader and the
    // sampler loop until this flag is cleared.
    uploading = false;
    reader.join();
    sampler.join();

    // With 20 samples p99 picks index 19, so this is the slowest successful upload. Failed ones
    // are not in it and show only in their own count.
    std::printf("image_upload_p99_ms %.1f\n", p99(uploadMs));
    std::printf("gateway_rss_growth_mib %.1f\n", peak.load() - baseline);
    std::printf("catalog_p99_ms_during_uploads %.1f\n", p99(catalogMs));
    std::printf("image_uploads_ok %zu\n", uploadMs.size());
    std::printf("image_uploads_failed %d\n", failed);
    std::printf("image_uploads_busy_answers %d\n", busy);
    std::fflush(stdout);

    // 10,000 packs, written beside the running gateway.
    {
        // The block closes this second connection to the database before the reads are timed.
        Storage storage(DatabaseConfig::sqlite(dir.path() + QStringLiteral("/gateway.sqlite")));
        storage.open();
        // Needs at least one source in the station, since first() on an empty list is not allowed.
        const QString source = storage.catalog().sources().first().id;
        for (int i = 0; i < 10000; ++i) {
            PackRecord p;
            // Padded to five digits, as in bench-00042, so sorting by text gives the numeric
            // order.
            p.id = QStringLiteral("bench-%1").arg(i, 5, 10, QLatin1Char('0'));
            p.source = source;
            // Four packs share a game, which makes 2,500 games.
            p.game = QStringLiteral("基准游戏 %1").arg(i / 4);
            p.title = QStringLiteral("基准资源包 %1").arg(i);
            p.size = QStringLiteral("1.2 GB");
            p.priceCents = 990;
            // Every fifth pack stays unpublished: 2,000 of the 10,000.
            p.published = i % 5 != 0;
            p.description = QStringLiteral("用于测量的资源包。");
            p.coverUrl = QStringLiteral("/media/packs/cover.png");
            p.imageUrls = {QStringLiteral("/media/packs/a.png"), QStringLiteral("/media/packs/b.png")};
            storage.catalog().upsertPack(p);  // one transaction each
        }
    }
    // The gateway notices rows written beside it within its poll interval
    // (a copy built while it still read an older version is built again):
    // the first answer after that is the cold one, the 60 after it are
    // measured.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    size_t packs = 0;
    double coldMs = 0;
    QElapsedTimer waited;
    waited.start();
    // Each round overwrites the time, so the one kept belongs to the first answer with at least
    // 10,000 packs. After 60 seconds the loop gives up with the last values, and a printed count
    // below 10,000 reveals it.
    while (packs < 10000 && waited.elapsed() < 60000) {
        QElapsedTimer t;
        t.start();
        const auto r = client.Get("/admin/catalog", auth);
        // Taken before the body is parsed, so the bench's own JSON work is not counted.
        coldMs = double(t.nsecsElapsed()) / 1e6;
        if (r && r->status == 200)
            packs = nlohmann::json::parse(r->body)["packs"].size();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::vector<double> adminMs;
    for (int i = 0; i < 60; ++i) {
        QElapsedTimer t;
        t.start();
        const auto r = client.Get("/admin/catalog", auth);
        if (r && r->status == 200)
            adminMs.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::printf("admin_catalog_packs %zu\n", packs);
    std::printf("admin_catalog_cold_ms %.1f\n", coldMs);
    std::printf("admin_catalog_p99_ms %.1f\n", p99(adminMs));

    // Asks the gateway to end and waits up to ten seconds; if it is still running then, the
    // QProcess destructor kills it.
    gateway.terminate();
    gateway.waitForFinished(10000);
    return 0;
}
