#pragma once
// A station in cloud mode against the scripted gateway, with the admin
// configuration file at hand and an administrator signed in on request.
#include "admin/admin_session.h"
#include "context/app_context.h"
#include "model/errors.h"
#include "support/fake_http_server.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace kestrel::test {

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// The failure text of a task, empty when it succeeded.
template <typename T>
QString failureOf(QCoro::Task<T> task)
{
    try {
        run(std::move(task));
    } catch (const std::exception& error) {
        return errorText(error);
    }
    return {};
}

struct AdminFixture {
    TestEnv env;
    FakeHttpServer server;
    std::unique_ptr<AppContext> context = std::make_unique<AppContext>();

    explicit AdminFixture(bool signedIn = false, const Json& extra = {{"admin_enabled", true}})
    {
        env.writeCloudConfig(server.baseUrl(), extra);
        server.json("GET", "/admin/catalog", 200, R"({"packs":[],"sources":[]})");
        server.json("GET", "/catalog", 200, R"({"packs":[]})");
        if (signedIn)
            admin().setToken(QStringLiteral("adm-1"));
    }

    // Background loads outlive a frame by design, as the application's
    // services outlive it: after a frame test the services go only with the
    // next one, when whatever they had in flight has long landed or failed.
    void retireAfterFrame()
    {
        size_t seen = size_t(-1);
        for (int i = 0; i < 50 && seen != server.requests().size(); ++i) {
            seen = server.requests().size();
            QTest::qWait(100);
        }
        static std::vector<std::unique_ptr<AppContext>> retired;
        retired.clear();
        retired.push_back(std::move(context));
    }

    Services s() const { return context->services(); }
    AdminSession& admin() const { return s().admin; }

    void writeAdminConfig(const QByteArray& text) { writeFile(env.platform().adminConfigPath(), text); }

    std::vector<RecordedRequest> requestsTo(const std::string& path) const
    {
        std::vector<RecordedRequest> out;
        for (const RecordedRequest& r : server.requests())
            if (r.path == path)
                out.push_back(r);
        return out;
    }
};

}  // namespace kestrel::test
