// Makes a file's data lasting while it is still being written. Asked every
// few MiB, a thread of its own calls fdatasync on it, so that neither the
// writer nor the sync before the file's rename waits for all of it at the
// end. On a virtual disk that sync is where the host makes the whole file
// lasting: 25 to 30 ms for 23 MB here after the last block, with the
// kernel's writeback long done; spread over the run by this thread, which
// only waits, about 5 ms are left, on one core as on several.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace norvane {

class BackgroundSync {
public:
    // Throws std::system_error when no thread can be had.
    explicit BackgroundSync(int fd);
    ~BackgroundSync(); // waits for a sync under way, then ends the thread
    BackgroundSync(const BackgroundSync &) = delete;
    BackgroundSync &operator=(const BackgroundSync &) = delete;

    // Asks for a sync of what has been written so far, without waiting;
    // requests made while one runs become one more sync.
    void request();

    // Ends the thread once a sync asked for has run. Returns 0, or the
    // errno value of the first sync that failed: the caller must report it,
    // since a failure reported once is not reported again to a later fsync
    // of the same file.
    int finish();

private:
    void work();

    int fd_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool pending_ = false;
    bool stopping_ = false;
    int error_ = 0;
    std::thread thread_;
};

} // namespace norvane
