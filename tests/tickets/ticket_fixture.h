/*
 * Runs the real ticket services against a scripted HTTP server, so a test can drive them and then
 * read what went over the wire. The fixture points the cloud config at that server, begins a
 * session unless told not to, and scripts an empty ticket list so that a reload has an answer; a
 * test then scripts its own replies on top. The free helpers produce image files of a chosen size
 * and the JSON envelope of a list.
 */
#pragma once
// A signed-in user against the scripted gateway, and pictures of any size.
#include "context/app_context.h"
#include "support/fake_http_server.h"
#include "support/test_env.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QtTest>

namespace kestrel::test {

// A decodable PNG padded with trailing bytes to exactly `size` bytes.
inline QByteArray pngOfSize(qsizetype size, QColor colour = Qt::darkCyan)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // Only pads: a size below the encoded length gives back the whole PNG, longer than asked.
    if (size > png.size())
        png.append(QByteArray(size - png.size(), '\0'));
    return png;
}

inline QString writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

inline std::string ticketsJson(const Json& tickets)
{
    return Json{{"tickets", tickets}}.dump();
}

struct TicketFixture {
    // Destroyed in reverse order, so the context goes while the server and the environment still
    // exist.
    TestEnv env;
    FakeHttpServer server;
    std::unique_ptr<AppContext> context = std::make_unique<AppContext>();

    explicit TicketFixture(bool signedIn = true)
    {
        env.writeCloudConfig(server.baseUrl());
        if (signedIn)
            s().session.begin(QStringLiteral("demo_member"), QStringLiteral("tok-1"), std::nullopt, {});
        server.json("GET", "/tickets/mine", 200, ticketsJson(Json::array()));
    }

    Services s() const { return context->services(); }

    QString picture(const QString& name, qsizetype size)
    {
        return writeBytes(env.root() + "/" + name, pngOfSize(size));
    }

    // The POST /tickets bodies received, as JSON.
    std::vector<Json> submissions() const
    {
        std::vector<Json> out;
        for (const RecordedRequest& r : server.requests())
            if (r.method == "POST" && r.path == "/tickets")
                out.push_back(Json::parse(r.body));
        return out;
    }
};

}  // namespace kestrel::test
