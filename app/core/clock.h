#pragma once
// The wall clock the services read; tests fix it.
#include <QDateTime>
#include <functional>
#include <utility>

namespace kestrel {

class Clock {
public:
    QDateTime now() const { return m_now ? m_now() : QDateTime::currentDateTime(); }
    void set(std::function<QDateTime()> now) { m_now = std::move(now); }

private:
    std::function<QDateTime()> m_now;
};

}  // namespace kestrel
