#pragma once
// Small timing helpers the benches share.
#include <QCoreApplication>
#include <QElapsedTimer>

namespace kestrel::bench {

inline double msSince(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// Runs the event loop until `done` holds or `ms` pass.
template <typename F>
bool waitUntil(F done, int ms = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

}  // namespace kestrel::bench
