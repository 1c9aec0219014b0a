/*
 * Runs password hashing on a fixed set of threads behind a bounded queue. hash and verify wrap
 * their work in a Task and pass it to run, which admits or refuses it and waits for a worker to
 * fulfil its promise. The mutex guards the queue, the admission count and the stop flag; the
 * running counters are atomics.
 */
#include "password_hasher.h"

#include "credentials.h"

#include <future>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestrel::gw {

// Shared by the waiting caller and the worker, so it outlives whichever of them lets go first.
struct PasswordHasher::Task {
    std::function<void()> work;
    std::promise<void> done;
    std::atomic<bool> abandoned{false};
};

PasswordHasher::PasswordHasher(Limits limits) : limits_(limits)
{
    for (int i = 0; i < limits_.parallel; ++i)
        workers_.emplace_back([this] { workerLoop(); });
}

PasswordHasher::~PasswordHasher()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_)
        t.join();
}

void PasswordHasher::workerLoop()
{
    // Hashing yields to request handling whenever both want a core.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
    for (;;) {
        std::shared_ptr<Task> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Reached with an empty queue only when stopping, so tasks already queued are still
            // worked off before the threads end.
            if (queue_.empty())
                return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // A caller that gave up while its task was queued costs no hash; once the work has begun
        // it runs to the end.
        if (!task->abandoned.load()) {
            const int now = ++running_;
            int peak = peakRunning_.load();
            // A failed exchange reloads peak, so the loop ends once this thread has stored its
            // count or another has stored one at least as high.
            while (now > peak && !peakRunning_.compare_exchange_weak(peak, now)) {
            }
            try {
                task->work();
            } catch (...) {
                // The caller sees no result and answers as busy.
            }
            --running_;
        }
        task->done.set_value();
        std::lock_guard lock(mutex_);
        --admitted_;
    }
}

bool PasswordHasher::run(const std::shared_ptr<Task>& task)
{
    std::future<void> finished = task->done.get_future();
    {
        std::lock_guard lock(mutex_);
        // With the default limits 2 + 14 = 16 tasks are admitted and the 17th is refused at once.
        // An abandoned task keeps its place until a worker takes it off the queue.
        if (stopping_ || admitted_ >= limits_.parallel + limits_.maxWaiting)
            return false;
        ++admitted_;
        queue_.push_back(task);
    }
    wake_.notify_one();
    if (finished.wait_for(limits_.maxWait) != std::future_status::ready) {
        task->abandoned.store(true);
        return false;
    }
    return true;
}

std::optional<QString> PasswordHasher::hash(const QString& password)
{
    // Held by shared pointer because the worker may write it after this call has timed out and
    // returned. If the work throws, it stays empty, which reads as busy.
    auto result = std::make_shared<std::optional<QString>>();
    auto task = std::make_shared<Task>();
    task->work = [result, password] { *result = hashPassword(password); };
    if (!run(task))
        return std::nullopt;
    return *result;
}

std::optional<bool> PasswordHasher::verify(const QString& storedHash, const QString& password)
{
    auto result = std::make_shared<std::optional<bool>>();
    auto task = std::make_shared<Task>();
    task->work = [result, storedHash, password] { *result = verifyPassword(storedHash, password); };
    if (!run(task))
        return std::nullopt;
    return *result;
}

}  // namespace kestrel::gw
