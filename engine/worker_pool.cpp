#include "worker_pool.h"

#include "realtime_section.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>

namespace norvane {

namespace {

// How long a worker keeps looking for the next round before it sleeps. The
// runs of an offline render come microseconds apart, and a futex wake-up
// costs tens of microseconds, so a short spin saves one on every run; live,
// a period is one run and the workers sleep until the next, freeing their
// cores for the rest.
constexpr std::chrono::microseconds spin_time{50};

inline void relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

} // namespace

int default_thread_count() noexcept {
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores / 2, 1u, 8u));
}

WorkerPool::WorkerPool(int threads)
    : thread_count_(static_cast<std::size_t>(std::max(threads, 1))), slots_(std::make_unique<Slot[]>(thread_count_)) {
    const std::size_t workers = thread_count_ - 1;
    workers_.reserve(workers);
    try {
        for (std::size_t w = 0; w < workers; ++w) workers_.emplace_back([this, w] { work(w + 1); });
    } catch (...) {
        stopping_.store(true);
        round_.fetch_add(1);
        round_.notify_all();
        for (std::thread &t : workers_) t.join();
        throw;
    }
}

WorkerPool::~WorkerPool() {
    stopping_.store(true, std::memory_order_seq_cst);
    round_.fetch_add(1, std::memory_order_seq_cst);
    round_.notify_all();
    for (std::thread &t : workers_) t.join();
}

std::size_t WorkerPool::take_slice(std::uint32_t round, std::size_t slice) noexcept {
    std::atomic<std::uint64_t> &ticket = slots_[slice].ticket;
    std::size_t ran = 0;
    std::uint64_t t = ticket.load(std::memory_order_acquire);
    for (;;) {
        if (round_of(t) != (round & 0xFFFFFFu)) break; // that round is over
        const std::size_t index = index_of(t);
        if (index >= count_of(t)) break;
        if (!ticket.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel, std::memory_order_acquire)) continue;
        // The round cannot end before this task is done, so tasks_ is still
        // the set published with this ticket.
        tasks_.run(tasks_.context, slice + index * thread_count_);
        ++ran;
        t = ticket.load(std::memory_order_acquire);
    }
    // Counted once a slice rather than once a task: every thread would
    // otherwise fight over this one cache line after each short task. The
    // round still cannot end before these tasks are done.
    if (ran > 0) done_.fetch_add(ran, std::memory_order_release);
    return ran;
}

std::size_t WorkerPool::take_tasks(std::uint32_t round, std::size_t home) noexcept {
    std::size_t ran = 0;
    for (std::size_t k = 0; k < thread_count_; ++k) ran += take_slice(round, (home + k) % thread_count_);
    return ran;
}

void WorkerPool::run(const TaskSet &tasks) noexcept {
    const std::size_t count = std::min(tasks.count, max_tasks);
    if (count == 0) return;
    const std::uint32_t round = round_.load(std::memory_order_relaxed) + 1;
    tasks_ = tasks;
    done_.store(0, std::memory_order_relaxed);
    for (std::size_t s = 0; s < thread_count_; ++s) {
        const std::size_t in_slice = s < count ? (count - s + thread_count_ - 1) / thread_count_ : 0;
        slots_[s].ticket.store(ticket(round, in_slice), std::memory_order_release);
    }
    // Sequentially consistent with the sleepers' count, so that either a
    // worker about to sleep sees the new round or this sees it asleep.
    round_.store(round, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) > 0) round_.notify_all();

    slots_[0].taken.fetch_add(take_tasks(round, 0), std::memory_order_relaxed);
    while (done_.load(std::memory_order_acquire) < count) relax();
}

void WorkerPool::work(std::size_t slot) noexcept {
    std::uint32_t seen = 0;
    for (;;) {
        // Wait for a round after `seen`: spin first, then sleep.
        std::uint32_t round = round_.load(std::memory_order_acquire);
        const auto spin_until = std::chrono::steady_clock::now() + spin_time;
        while (round == seen && std::chrono::steady_clock::now() < spin_until) {
            relax();
            round = round_.load(std::memory_order_acquire);
        }
        if (round == seen) {
            sleepers_.fetch_add(1, std::memory_order_seq_cst);
            while ((round = round_.load(std::memory_order_seq_cst)) == seen) round_.wait(seen, std::memory_order_seq_cst);
            sleepers_.fetch_sub(1, std::memory_order_relaxed);
        }
        if (stopping_.load(std::memory_order_acquire)) return;
        seen = round;
        const RealtimeSection section;
        slots_[slot].taken.fetch_add(take_tasks(round, slot), std::memory_order_relaxed);
    }
}

int WorkerPool::set_realtime_priority(int priority) noexcept {
    int granted = 0;
    sched_param param{};
    param.sched_priority = priority;
    for (std::thread &t : workers_)
        if (pthread_setschedparam(t.native_handle(), SCHED_FIFO, &param) == 0) ++granted;
    return granted;
}

std::vector<std::uint64_t> WorkerPool::tasks_taken() const {
    std::vector<std::uint64_t> counts;
    for (std::size_t i = 0; i < thread_count_; ++i) counts.push_back(slots_[i].taken.load());
    return counts;
}

} // namespace norvane
