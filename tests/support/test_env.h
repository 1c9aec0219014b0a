#pragma once
// A temporary station for one test: folders, the fake platform installed as
// the current one, client configuration files and an injectable clock.
#include "model/json.h"
#include "support/fake_platform.h"

#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <memory>

namespace kestrel::test {

class TestEnv {
public:
    TestEnv();
    ~TestEnv();

    QString root() const { return m_dir.path(); }
    FakePlatform& platform() { return *m_platform; }

    // Writes text to the n-th configuration candidate (0, 1, 2).
    void writeConfigText(int candidate, const QByteArray& text);
    void writeConfig(int candidate, const Json& config)
    {
        writeConfigText(candidate, QByteArray::fromStdString(config.dump()));
    }
    // Cloud mode against `gatewayUrl` in the first candidate, plus extra keys.
    void writeCloudConfig(const QString& gatewayUrl, const Json& extra = Json::object());
    void removeConfig(int candidate);

private:
    QTemporaryDir m_dir;
    std::unique_ptr<FakePlatform> m_platform;
};

// Runs a task to its end on a nested event loop (tests only) and rethrows its
// failure (QCoro::waitFor never returns when the task throws).
void run(QCoro::Task<void> task);
template <typename T>
T run(QCoro::Task<T> task)
{
    std::optional<T> result;
    run([](QCoro::Task<T> t, std::optional<T>& out) -> QCoro::Task<void> {
        out.emplace(co_await std::move(t));
    }(std::move(task), result));
    return std::move(*result);
}

}  // namespace kestrel::test
