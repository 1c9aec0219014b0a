#pragma once
// Shared by the download and road benchmarks: the event-loop stall meter,
// memory figures, big test files and a small argument reader.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTimer>
#include <cstdio>
#include <string>

namespace kestrel::bench {

// A 1 ms timer that measures how late it fires: the longest gap beyond 1 ms is
// the longest time the event loop was kept from running.
class StallMeter {
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last > 0)
                m_maxGapNs = std::max(m_maxGapNs, now - m_last);
            m_last = now;
        });
    }
    void start()
    {
        m_maxGapNs = 0;
        m_last = 0;
        m_clock.start();
        m_timer.start();
    }
    double stop()
    {
        m_timer.stop();
        return std::max(0.0, double(m_maxGapNs) / 1e6 - 1.0);
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_maxGapNs = 0;
};

// VmRSS or VmHWM of this process in KiB.
inline qint64 procStatusKib(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key) + 1).trimmed().split(' ').first().toLongLong();
    return 0;
}

// Resets the peak so VmHWM measures from here on.
inline void resetPeakRss()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// A file of `mib` MiB that does not compress, written in pieces.
inline void writeNoise(const QString& path, qint64 mib)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray piece(1 << 20, Qt::Uninitialized);
    QRandomGenerator generator(42);
    for (qint64 i = 0; i < mib; ++i) {
        generator.fillRange(reinterpret_cast<quint32*>(piece.data()), piece.size() / 4);
        file.write(piece);
    }
}

inline qint64 numberArgument(int argc, char** argv, const char* name, qint64 fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == name)
            return std::stoll(argv[i + 1]);
    return fallback;
}

inline qint64 sizeMibArgument(int argc, char** argv, qint64 fallback)
{
    return numberArgument(argc, argv, "--size-mib", fallback);
}

inline void figure(const char* name, double value)
{
    std::printf("%s %.3f\n", name, value);
    std::fflush(stdout);
}

}  // namespace kestrel::bench
