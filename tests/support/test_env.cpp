/*
 * Puts a fake platform in place for as long as a TestEnv lives, writes the client configuration
 * files at the paths that platform lists, and runs a coroutine to its end on a nested event loop.
 */
#include "support/test_env.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>

namespace kestrel::test {

TestEnv::TestEnv() : m_platform(std::make_unique<FakePlatform>(m_dir.path()))
{
    Platform::setCurrent(m_platform.get());
}

TestEnv::~TestEnv()
{
    // Runs before the members are destroyed, so the current platform never points at a freed
    // FakePlatform.
    Platform::setCurrent(nullptr);
}

void TestEnv::writeConfigText(int candidate, const QByteArray& text)
{
    const QString path = m_platform->configCandidates.at(candidate);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text);
}

void TestEnv::writeCloudConfig(const QString& gatewayUrl, const Json& extra)
{
    Json config = {{"api_mode", "cloud"}, {"gateway_url", gatewayUrl.toStdString()}};
    for (const auto& [key, value] : extra.items())
        config[key] = value;
    writeConfig(0, config);
}

void TestEnv::removeConfig(int candidate)
{
    QFile::remove(m_platform->configCandidates.at(candidate));
}

namespace {
QCoro::Task<void> capture(QCoro::Task<void> task, std::exception_ptr& failure, bool& done, QEventLoop& loop)
{
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    done = true;
    loop.quit();
}
}  // namespace

void run(QCoro::Task<void> task)
{
    QEventLoop loop;
    std::exception_ptr failure;
    bool done = false;
    auto runner = capture(std::move(task), failure, done, loop);
    // A task that never suspends has finished inside capture by now. Its quit() came before the
    // loop was running and had no effect, so exec() would wait for ever.
    if (!done)
        loop.exec();
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace kestrel::test
