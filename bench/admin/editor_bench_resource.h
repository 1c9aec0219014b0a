/*
 * Writes bench files into the data directory of a gateway and builds the JSON that attaches them
 * to a resource. shareBenchFiles opens the gateway's own SQLite file, so the gateway's start comes
 * first, and it returns the entries with their links. The caller then hands the entries to
 * benchResourceBody and posts the result to the save route.
 */
#pragma once
// The resource both editor benches work on: `count` files put on the netdisk
// stand-in beside a running gateway and shared, and a save body of 10
// entries, 20 pictures and those files.
#include "netdisk/object_key.h"
#include "netdisk/share_link.h"
#include "storage/storage.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <cstdio>
#include <optional>
#include <string>

namespace kestrel::bench {

// Both lists are filled in the same loop, so links[i] is the share link of entries[i].
struct BenchFiles {
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();  // the save body's `files`
    QStringList links;                                                  // their share links
};

// The first failure ends the call with nullopt, and files shared up to then stay in the data
// directory. A caller can't use a partial set.
inline std::optional<BenchFiles> shareBenchFiles(const QString& dataDir, int count)
{
    BenchFiles out;
    gw::Storage storage(gw::DatabaseConfig::sqlite(dataDir + QStringLiteral("/gateway.sqlite")));
    storage.open();
    const QString source = QDir(dataDir).filePath(QStringLiteral("volume.bin"));
    for (int i = 0; i < count; ++i) {
        // One source file is rewritten each round, and size and letter both depend on i, so no two
        // files are equal: file 0 is 4096 times 'a', file 27 is 4123 times 'b'.
        QFile f(source);
        if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray(4096 + i, char('a' + i % 26))) < 0)
            return std::nullopt;
        // Closing flushes Qt's write buffer, so the file is complete when its path is passed on.
        f.close();
        QString error;
        const auto share = gw::addNetdiskFile(storage, QDir(dataDir).filePath(QStringLiteral("netdisk")), source, {}, &error);
        if (!share) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return std::nullopt;
        }
        // The `bytes` value repeats the length written above; change the two together.
        out.entries.push_back(
            {{"object_key", gw::encodeObjectKey({share->shareId, share->accessCode, share->fileId}).toStdString()},
             {"file_name", "volume.bin"},
             {"bytes", 4096 + i}});
        out.links << gw::shareAddress(QString::fromLatin1(gw::kDefaultShareHost), share->shareId, share->accessCode);
    }
    return out;
}

inline nlohmann::ordered_json benchResourceBody(const nlohmann::ordered_json& files)
{
    using Json = nlohmann::ordered_json;
    Json pictures = Json::array();
    for (int i = 0; i < 20; ++i)
        pictures.push_back("https://cdn.example/gallery/" + std::to_string(i) + ".png");
    const char* sources[] = {"steam", "mobile", "switch", "studio"};
    Json platforms = Json::array();
    for (int i = 0; i < 10; ++i) {
        Json e{{"source", sources[i % 4]},
               {"game", "基准游戏 " + std::to_string(i)},
               {"published", true},
               {"pinned", false},
               {"overrides", Json::object()}};
        // Only the first entry brings an id. The editor bench later looks for exactly this one in
        // the client's catalogue.
        if (i == 0)
            e["id"] = "pbench";
        platforms.push_back(std::move(e));
    }
    // nlohmann turns a braced list into an object only while each item is a pair starting with a
    // string; one item of another shape makes that level an array. The size text is fixed and fits
    // 100 files: 100 * 4096 + 4950 = 414,550 bytes, about 0.40 MB.
    return Json{{"resource_id", "pbench"},
                {"common",
                 {{"category", "cg"},
                  {"description", std::string(2000, 'd')},
                  {"video_url", ""},
                  {"image_urls", pictures},
                  {"name", "基准资源"},
                  {"title", "基准资源 完整版"},
                  {"size", "0.40 MB"},
                  {"price", 9.99},
                  {"member_included", true},
                  {"card_redeem", true},
                  {"icon_url", nullptr},
                  {"cover_url", nullptr}}},
                {"platforms", platforms},
                {"files", files}};
}

}  // namespace kestrel::bench
