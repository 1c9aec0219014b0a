#pragma once
// How late the event loop runs a 1 ms timer: the UI thread's stalls while
// something is measured. With UI_STALL_TRACE set, each stall over 16 ms is
// printed as it happens.
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace kestrel::bench {

// Records the lateness of every tick of a 1 ms timer.
class StallProbe {
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last > 0) {
                m_late.push_back(std::max(0.0, double(now - m_last) / 1e6 - 1.0));
                if (m_late.back() > 16 && qEnvironmentVariableIsSet("UI_STALL_TRACE"))
                    std::fprintf(stderr, "stall %.1f ms at %.3f s\n", m_late.back(), double(now) / 1e9);
            }
            m_last = now;
        });
    }
    void start()
    {
        m_late.clear();
        m_last = 0;
        m_clock.start();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    double percentile(double p) const
    {
        if (m_late.empty())
            return 0;
        std::vector<double> sorted = m_late;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, size_t(p * double(sorted.size())))];
    }
    double max() const { return m_late.empty() ? 0 : *std::max_element(m_late.begin(), m_late.end()); }
    size_t ticks() const { return m_late.size(); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    std::vector<double> m_late;
};

}  // namespace kestrel::bench
