#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kestrel::gw {

// Runs argon2id work (64 MiB each) on a few dedicated low-priority threads.
// Sign-ins therefore never take more than `parallel` hashes' worth of memory
// and CPU, and a request that finds too many others waiting is turned away
// at once instead of holding a request worker.
class PasswordHasher {
public:
    struct Limits {
        int parallel = 2;     // hashes running at once
        int maxWaiting = 14;  // further sign-ins allowed to queue
        std::chrono::milliseconds maxWait{20000};
    };

    explicit PasswordHasher(Limits limits);
    ~PasswordHasher();
    PasswordHasher(const PasswordHasher&) = delete;
    PasswordHasher& operator=(const PasswordHasher&) = delete;

    // nullopt: too busy (the caller answers 503 with Retry-After).
    std::optional<QString> hash(const QString& password);
    std::optional<bool> verify(const QString& storedHash, const QString& password);

    int peakRunning() const { return peakRunning_.load(); }
    void resetPeak() { peakRunning_.store(0); }

private:
    struct Task;
    bool run(const std::shared_ptr<Task>& task);
    void workerLoop();

    Limits limits_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Task>> queue_;
    int admitted_ = 0;  // queued or running
    bool stopping_ = false;
    std::vector<std::thread> workers_;
    std::atomic<int> running_{0};
    std::atomic<int> peakRunning_{0};
};

}  // namespace kestrel::gw
