#include "core/single_flight.h"

#include <QCoro/QCoroSignal>
#include <QPointer>

namespace kestrel {

QCoro::Task<void> SingleFlight::runAfresh(QString key, Start start)
{
    QPointer<SingleFlight> self(this);
    if (running(key)) {
        try {
            co_await run(key, start);
        } catch (...) {
        }
    }
    if (self)
        co_await run(std::move(key), std::move(start));
}

QCoro::Task<void> SingleFlight::run(QString key, Start start)
{
    if (auto it = m_flights.find(key); it != m_flights.end()) {
        const std::shared_ptr<Flight> flight = it->second;
        // Resumed from inside landed(), so the flight's failure is still ours to read.
        while (true) {
            const QString landedKey = co_await qCoro(this, &SingleFlight::landed);
            if (landedKey == key)
                break;
        }
        if (flight->failure)
            std::rethrow_exception(flight->failure);
        co_return;
    }
    auto flight = std::make_shared<Flight>();
    m_flights.emplace(key, flight);
    QPointer<SingleFlight> self(this);
    try {
        co_await start();
    } catch (...) {
        flight->failure = std::current_exception();
    }
    // Gone with its service meanwhile: nobody is left to join.
    if (!self) {
        if (flight->failure)
            std::rethrow_exception(flight->failure);
        co_return;
    }
    m_flights.erase(key);
    emit landed(key);
    if (flight->failure)
        std::rethrow_exception(flight->failure);
}

}  // namespace kestrel
