#pragma once
// The services, a queued job and the job's run for driving one file transfer
// against the fault-injecting file host, with the pauses between attempts
// recorded instead of slept.
#include "context/app_context.h"
#include "downloads/download_hooks.h"
#include "downloads/download_queue.h"
#include "downloads/download_run.h"
#include "downloads/job.h"
#include "model/errors.h"
#include "support/fault_file_server.h"
#include "support/test_env.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>
#include <functional>
#include <memory>

namespace kestrel::test {

inline QByteArray patternBytes(qint64 size, int seed = 7)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + seed + i / 251) & 0xFF);
    return bytes;
}

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

inline QByteArray sha256Hex(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// The outcome of a task that may fail: its value or the failure's text form and code.
struct Outcome {
    QString value;
    QString error;
    FailureCode code = FailureCode::Other;
    bool cancelled = false;
};

inline Outcome outcomeOf(QCoro::Task<QString> task)
{
    Outcome outcome;
    try {
        outcome.value = run(std::move(task));
    } catch (const DownloadCancelled&) {
        outcome.cancelled = true;
    } catch (const std::exception& e) {
        outcome.error = errorText(e);
        outcome.code = failureCodeOf(std::current_exception());
    }
    return outcome;
}

struct TransferFixture {
    TestEnv env;
    FaultFileServer files;
    std::unique_ptr<AppContext> context = std::make_unique<AppContext>();
    std::shared_ptr<Job> job;
    // The job's run, with its own client (the transfers ask the file host directly).
    std::unique_ptr<DownloadRun> jobRun;
    QList<int> sleeps;
    // Runs inside the pause between attempts (before it ends).
    std::function<void(int ms)> duringPause;

    TransferFixture()
    {
        Pack pack;
        pack.id = QStringLiteral("pk-1");
        job = std::make_shared<Job>(pack, QStringLiteral("DL-pk-1-x"), std::nullopt);
        queue().restore({job});
        jobRun = std::make_unique<DownloadRun>(queue(), job, QUrl(QStringLiteral("http://127.0.0.1:9")));
        auto& hooks = queue().downloadHooks();
        hooks.sleep = [this](std::shared_ptr<Job>, int ms) -> QCoro::Task<void> {
            sleeps << ms;
            if (duringPause)
                duringPause(ms);
            co_return;
        };
        hooks.stallTimeoutMs = 300;
    }

    DownloadQueue& queue() { return context->services().downloads; }

    QString target(const QString& name = QStringLiteral("file.bin")) const { return env.root() + u'/' + name; }

    DownloadRun::AddressProvider addressOf(const std::string& path)
    {
        return [this, path]() -> QCoro::Task<QString> { co_return files.url(path); };
    }

    QCoro::Task<QString> transfer(std::optional<qint64> expected, const std::string& path = "/f",
                                  std::optional<QByteArray> sha = std::nullopt)
    {
        return jobRun->downloadResourceFile(expected, target(), addressOf(path), sha);
    }
};

}  // namespace kestrel::test
