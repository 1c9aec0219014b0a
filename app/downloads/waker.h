#pragma once
// An awaitable wake-up for one coroutine at a time: wake() resumes whoever
// waits on the next turn of the event loop (never inside the caller's stack),
// and does nothing when nobody waits. Callers re-check their condition after
// each wake, so spurious wake-ups are harmless.
#include <QObject>
#include <coroutine>
#include <vector>

namespace kestrel {

class Waker : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void wake();
    bool waiting() const { return !m_waiting.empty(); }

    struct Awaiter {
        Waker* waker;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { waker->m_waiting.push_back(handle); }
        void await_resume() const noexcept {}
    };
    Awaiter operator co_await() { return Awaiter{this}; }

private:
    void resumeAll();

    std::vector<std::coroutine_handle<>> m_waiting;
    bool m_scheduled = false;
};

}  // namespace kestrel
