/*
 * Runs fdatasync in a worker thread that sleeps on a condition variable until a flag is set.
 * Callers and worker share the flags under one mutex, and finish() reads the error after the join.
 */
#include "tools/sound/background_sync.h"

#include <unistd.h>

#include <cerrno>

namespace norvane {

BackgroundSync::BackgroundSync(int fd) : fd_(fd) { thread_ = std::thread(&BackgroundSync::work, this); }

BackgroundSync::~BackgroundSync() { finish(); }

void BackgroundSync::request() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        pending_ = true;
    }
    wake_.notify_one();
}

int BackgroundSync::finish() {
    // False on a second call, so the destructor does nothing more after finish().
    if (thread_.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    return error_;
}

void BackgroundSync::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return pending_ || stopping_; });
        // The sync before the rename follows at once: one asked for now
        // would only be waited for twice.
        if (stopping_) return;
        pending_ = false;
        // Unlocked during the sync, so request() need not wait for the disk.
        lock.unlock();
        const int failed = ::fdatasync(fd_) == 0 ? 0 : errno;
        lock.lock();
        if (failed != 0 && error_ == 0) error_ = failed;
    }
}

} // namespace norvane
