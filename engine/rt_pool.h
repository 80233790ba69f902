// The real-time pool behind `rt_alloc` and `rt_free`.
//
// One region is reserved from the system when the pool is made; afterwards
// every allocation is carved out of it, so serving a block never touches the
// system allocator and never throws. When the region has no room the pool
// returns nullptr, as the host interface requires.
//
// The standard library's polymorphic resources report exhaustion by throwing,
// and a throw allocates its exception object from the system heap: on the
// audio thread that is exactly what must not happen. So the region is managed
// here by a first-fit free list with boundary tags and immediate coalescing:
// O(free blocks) per call and bounded. The threads that run a graph's
// independent parts share the pool, so each call holds it through a spin
// guard for that bounded time (see Guard in rt_pool.cpp).
//
// A live host touches the whole region up front, so that no block served
// on the audio thread faults a page in. An offline run, where a page fault
// costs nothing that matters, reserves the region untouched instead: pages
// are faulted in as blocks are first carved from them, and once the graph
// is built the pool can be confined to what construction used plus some
// headroom (first fit packs blocks from the start of the region, so the
// high-water mark is what the graph needs).
//
// For tests the pool counts live blocks and bytes and can be told to refuse
// chosen calls: the k-th `alloc` from now, or every call from the k-th on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace norvane {

class RtPool {
public:
    static constexpr std::size_t default_bytes = 64u << 20; // 64 MiB

    enum class Touch { whole_region, on_demand };

    explicit RtPool(std::size_t region_bytes = default_bytes, Touch touch = Touch::whole_region);
    ~RtPool();
    RtPool(const RtPool &) = delete;
    RtPool &operator=(const RtPool &) = delete;

    // A block of at least `bytes`, 16-byte aligned, or nullptr. A request of
    // 0 bytes gets a minimal block. [audio-thread safe]
    void *alloc(std::size_t bytes) noexcept;
    // Returns a block from `alloc`; nullptr is ignored. [audio-thread safe]
    void free(void *block) noexcept;

    std::size_t live_blocks() const noexcept { return live_blocks_; }
    std::size_t live_bytes() const noexcept { return live_bytes_; }  // as requested
    std::size_t peak_bytes() const noexcept { return peak_bytes_; }
    std::size_t region_bytes() const noexcept { return region_bytes_; }
    // Bytes from the start of the region to the end of the furthest block
    // ever served: the region a pool needs to serve what was asked so far.
    std::size_t high_water() const noexcept { return high_water_; }
    // Bytes of the region that blocks may occupy (region_bytes() unless
    // confined).
    std::size_t limit_bytes() const noexcept { return limit_bytes_; }

    // From now on, serves only blocks that end within the first `bytes` of
    // the region (never less than the high-water mark): the pool behaves as
    // one of that size.
    void confine(std::size_t bytes) noexcept;
    // Calls of `alloc` so far, served or refused.
    std::size_t alloc_calls() const noexcept { return alloc_calls_; }
    std::size_t refused_calls() const noexcept { return refused_calls_; }

    // Refuse the k-th call of `alloc` counted from now (k >= 1).
    void fail_nth(std::size_t k) noexcept;
    // Refuse every call of `alloc` from the k-th counted from now on (k >= 1).
    void fail_from(std::size_t k) noexcept;
    void clear_failures() noexcept;

private:
    struct Block;
    class Guard;
    void *alloc_held(std::size_t bytes) noexcept;
    void free_held(void *block) noexcept;
    bool should_refuse() noexcept;
    Block *first_fit(std::size_t size) noexcept;
    void unlink_free(Block *b) noexcept;
    void push_free(Block *b) noexcept;

    std::unique_ptr<std::byte[]> storage_;
    std::byte *region_ = nullptr;
    std::size_t region_bytes_ = 0;
    Block *free_list_ = nullptr;
    std::size_t live_blocks_ = 0;
    std::size_t live_bytes_ = 0;
    std::size_t peak_bytes_ = 0;
    std::size_t high_water_ = 0;
    std::size_t limit_bytes_ = 0;
    std::size_t alloc_calls_ = 0;
    std::size_t refused_calls_ = 0;
    std::size_t fail_at_ = 0;      // 0: no single failure armed
    bool fail_onwards_ = false;
    std::atomic_flag busy_;
};

} // namespace norvane
