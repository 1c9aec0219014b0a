#pragma once
// Joins callers of a load that is already running instead of starting it a
// second time: a tick, a page change and a manual refresh that overlap make
// one request, and all of them see its end (and its failure).
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <map>
#include <memory>

namespace kestrel {

class SingleFlight : public QObject {
    Q_OBJECT
public:
    using Start = std::function<QCoro::Task<void>()>;

    // Runs `start` unless a flight under `key` is running; then waits for that one.
    QCoro::Task<void> run(QString key, Start start);
    // After a change: a flight under `key` that is running began before the
    // change and may have been answered before it, so it is waited out (its
    // failure does not count) and `start` runs afresh.
    QCoro::Task<void> runAfresh(QString key, Start start);
    bool running(const QString& key) const { return m_flights.count(key) > 0; }

signals:
    void landed(const QString& key);

private:
    struct Flight {
        std::exception_ptr failure;
    };
    std::map<QString, std::shared_ptr<Flight>> m_flights;
};

}  // namespace kestrel
