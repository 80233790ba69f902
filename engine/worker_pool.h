// A small pool of worker threads that runs a set of independent tasks (a
// graph's parts for one run of blocks), together with the thread that asks
// for it.
//
//   caller:   publish(tasks) -> wake sleepers -> take tasks -> wait for done
//   worker:   sleep (futex) -> take tasks -> spin a little -> sleep again
//
// Tasks are dealt out in slices, one a thread: slice s holds tasks s, s + T,
// s + 2T, ... of T threads. A thread empties its own slice first and then
// takes what is left of the others, so while the load is even a task runs
// on the same thread run after run and its units' arrays stay in that
// core's cache, and when it is not, no thread idles while work is left.
//
// Each slice is handed out lock-free: a 64-bit ticket holds the round's
// number, the slice's task count and its next index, and a thread takes a
// task with a compare-and-swap of the ticket. A worker that wakes late for
// a round that is over takes nothing from the next one, and a thread that
// took a task knows the round's task set is the one it read: the caller
// writes the next set only once every task of this one is done. Between rounds workers spin for a short
// while (the runs of an offline render follow each other closely) and then wait
// on the round number with std::atomic wait, a futex on Linux: no lock, no
// allocation and no I/O on any thread while a round runs.
//
// The caller waits for the last task of a round by spinning, since the
// round is as long as its slowest task and the caller is the audio thread:
// sleeping there would add a wake-up to every run.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace norvane {

// The work of one round: `run(context, i)` for every i below `count`, in
// any order and on any of the pool's threads.
struct TaskSet {
    void (*run)(void *context, std::size_t task) = nullptr;
    void *context = nullptr;
    std::size_t count = 0;
};

class WorkerPool {
public:
    // `threads` counts the caller too: a pool of 8 starts 7 workers. Throws
    // std::system_error when the system refuses a thread.
    explicit WorkerPool(int threads);
    ~WorkerPool(); // wakes and joins every worker
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    int threads() const noexcept { return static_cast<int>(thread_count_); }

    // Runs every task of `tasks` (at most max_tasks) and returns when all
    // are done. One caller at a time. [audio-thread]
    void run(const TaskSet &tasks) noexcept;

    // Gives every worker SCHED_FIFO at `priority` (the audio thread's).
    // Returns how many workers got it: 0 where the system does not allow
    // real-time scheduling, and then they keep their normal scheduling.
    int set_realtime_priority(int priority) noexcept;

    // Tasks each thread took so far: index 0 the callers, then the workers.
    // For tests that check the work really spreads. [any thread]
    std::vector<std::uint64_t> tasks_taken() const;

private:
    void work(std::size_t slot) noexcept;
    // Takes and runs tasks of `round` until none is left, its own slice
    // `home` first; returns how many.
    std::size_t take_tasks(std::uint32_t round, std::size_t home) noexcept;
    // Takes and runs the tasks left in slice `slice`.
    std::size_t take_slice(std::uint32_t round, std::size_t slice) noexcept;

public:
    // The most tasks one round can hand out.
    static constexpr std::size_t max_tasks = (1u << 20) - 1;

private:
    // Ticket: round (low 24 bits of it) | task count (20 bits) | next index (20 bits).
    static constexpr unsigned field_bits = 20;
    static constexpr std::uint64_t field_mask = (std::uint64_t{1} << field_bits) - 1;
    static std::uint64_t ticket(std::uint32_t round, std::size_t count) noexcept {
        return (static_cast<std::uint64_t>(round & 0xFFFFFFu) << (2 * field_bits)) |
               (static_cast<std::uint64_t>(count) << field_bits);
    }
    static std::uint32_t round_of(std::uint64_t t) noexcept { return static_cast<std::uint32_t>(t >> (2 * field_bits)); }
    static std::size_t count_of(std::uint64_t t) noexcept { return static_cast<std::size_t>((t >> field_bits) & field_mask); }
    static std::size_t index_of(std::uint64_t t) noexcept { return static_cast<std::size_t>(t & field_mask); }

    // Each on a cache line of its own: the caller writes the round and the
    // task set, each thread mostly its own slice's ticket and tally, and the
    // done count is written once per task.
    alignas(64) std::atomic<std::uint32_t> round_{0};
    std::atomic<bool> stopping_{false};
    TaskSet tasks_{};
    std::size_t thread_count_ = 1;
    alignas(64) std::atomic<std::size_t> done_{0};
    alignas(64) std::atomic<int> sleepers_{0};
    struct alignas(64) Slot {
        std::atomic<std::uint64_t> ticket{0};
        std::atomic<std::uint64_t> taken{0};
    };
    std::unique_ptr<Slot[]> slots_;
    std::vector<std::thread> workers_;
};

// The number of threads a graph gets by default: half the cores this
// machine has, at least 1 and at most 8, so that the rest of the system
// (and the JACK server's own threads) keep some.
int default_thread_count() noexcept;

} // namespace norvane
