#include "rt_pool.h"

#include <algorithm>
#include <cstring>

namespace norvane {

// Region layout: blocks laid end to end, each starting with a header.
//
//   | header (32 bytes) | payload ............ | header | payload ... |
//     size: whole block, prev_size: block before it (0 for the first)
//
// Free blocks keep their free-list links in the payload. Freeing a block
// merges it with free neighbours at once, so no two free blocks touch.
struct RtPool::Block {
    std::size_t size;      // bytes of the whole block, a multiple of 16
    std::size_t prev_size; // size of the block before, 0 for the first
    std::size_t requested; // bytes asked for (0 when free)
    std::size_t used;      // 1 while allocated
    Block *next_free;      // payload, only while free
    Block *prev_free;
};

namespace {

constexpr std::size_t header_bytes = 32;
constexpr std::size_t min_block = 64;
constexpr std::size_t alignment = 16;

constexpr std::size_t round_up(std::size_t n) { return (n + alignment - 1) & ~(alignment - 1); }

} // namespace

RtPool::RtPool(std::size_t region_bytes, Touch touch) {
    region_bytes_ = region_bytes < min_block ? min_block : region_bytes & ~(alignment - 1);
    limit_bytes_ = region_bytes_;
    // Left uninitialised, a large region is fresh pages from the system
    // that cost nothing until they are written.
    storage_ = std::make_unique_for_overwrite<std::byte[]>(region_bytes_ + alignment);
    auto address = reinterpret_cast<std::uintptr_t>(storage_.get());
    region_ = storage_.get() + (round_up(address) - address);
    // Touch the whole region now, so the first blocks served on the audio
    // thread do not fault pages in.
    if (touch == Touch::whole_region) std::memset(region_, 0, region_bytes_);
    auto *first = reinterpret_cast<Block *>(region_);
    first->size = region_bytes_;
    first->prev_size = 0;
    first->requested = 0;
    first->used = 0;
    first->next_free = nullptr;
    first->prev_free = nullptr;
    free_list_ = first;
}

RtPool::~RtPool() = default;

void RtPool::confine(std::size_t bytes) noexcept {
    limit_bytes_ = std::min(region_bytes_, std::max(bytes, high_water_));
}

void RtPool::fail_nth(std::size_t k) noexcept {
    fail_at_ = k == 0 ? 0 : alloc_calls_ + k;
    fail_onwards_ = false;
}

void RtPool::fail_from(std::size_t k) noexcept {
    fail_at_ = k == 0 ? 0 : alloc_calls_ + k;
    fail_onwards_ = true;
}

void RtPool::clear_failures() noexcept {
    fail_at_ = 0;
    fail_onwards_ = false;
}

bool RtPool::should_refuse() noexcept {
    if (fail_at_ == 0) return false;
    return fail_onwards_ ? alloc_calls_ >= fail_at_ : alloc_calls_ == fail_at_;
}

void RtPool::unlink_free(Block *b) noexcept {
    if (b->prev_free) b->prev_free->next_free = b->next_free;
    else free_list_ = b->next_free;
    if (b->next_free) b->next_free->prev_free = b->prev_free;
}

void RtPool::push_free(Block *b) noexcept {
    b->used = 0;
    b->requested = 0;
    b->prev_free = nullptr;
    b->next_free = free_list_;
    if (free_list_) free_list_->prev_free = b;
    free_list_ = b;
}

RtPool::Block *RtPool::first_fit(std::size_t size) noexcept {
    const std::byte *limit = region_ + limit_bytes_;
    for (Block *b = free_list_; b; b = b->next_free)
        if (b->size >= size && reinterpret_cast<std::byte *>(b) + size <= limit) return b;
    return nullptr;
}

void *RtPool::alloc_held(std::size_t bytes) noexcept {
    ++alloc_calls_;
    const bool too_big = bytes > region_bytes_;
    std::size_t need = too_big ? 0 : round_up(bytes) + header_bytes;
    if (need < min_block) need = min_block;
    Block *b = too_big || should_refuse() ? nullptr : first_fit(need);
    if (!b) {
        ++refused_calls_;
        return nullptr;
    }
    unlink_free(b);
    std::byte *end = reinterpret_cast<std::byte *>(b) + b->size;
    if (b->size - need >= min_block) {
        auto *rest = reinterpret_cast<Block *>(reinterpret_cast<std::byte *>(b) + need);
        rest->size = b->size - need;
        rest->prev_size = need;
        b->size = need;
        if (end < region_ + region_bytes_) reinterpret_cast<Block *>(end)->prev_size = rest->size;
        push_free(rest);
    }
    b->used = 1;
    b->requested = bytes;
    const auto end_offset = static_cast<std::size_t>(reinterpret_cast<std::byte *>(b) + b->size - region_);
    if (end_offset > high_water_) high_water_ = end_offset;
    ++live_blocks_;
    live_bytes_ += bytes;
    if (live_bytes_ > peak_bytes_) peak_bytes_ = live_bytes_;
    return reinterpret_cast<std::byte *>(b) + header_bytes;
}

void RtPool::free_held(void *block) noexcept {
    auto *p = static_cast<std::byte *>(block);
    if (p < region_ + header_bytes || p >= region_ + region_bytes_) return; // not ours
    auto *b = reinterpret_cast<Block *>(p - header_bytes);
    if (b->used != 1) return; // a double free leaves the pool intact
    b->used = 0;
    --live_blocks_;
    live_bytes_ -= b->requested;

    std::byte *region_end = region_ + region_bytes_;
    auto *next = reinterpret_cast<Block *>(reinterpret_cast<std::byte *>(b) + b->size);
    if (reinterpret_cast<std::byte *>(next) < region_end && !next->used) {
        unlink_free(next);
        b->size += next->size;
    }
    if (b->prev_size != 0) {
        auto *prev = reinterpret_cast<Block *>(reinterpret_cast<std::byte *>(b) - b->prev_size);
        if (!prev->used) {
            unlink_free(prev);
            prev->size += b->size;
            b = prev;
        }
    }
    auto *after = reinterpret_cast<std::byte *>(b) + b->size;
    if (after < region_end) reinterpret_cast<Block *>(after)->prev_size = b->size;
    push_free(b);
}

// The worker threads of a graph run units at the same time, and a unit may
// take or return pool memory in any block. Each call holds the pool for a
// bounded walk of the free list, so the others spin for that long at most
// rather than sleep: a thread that sleeps on the audio path may miss the
// period. Uncontended, the guard costs one atomic exchange.
class RtPool::Guard {
public:
    explicit Guard(std::atomic_flag &flag) noexcept : flag_(flag) {
        while (flag_.test_and_set(std::memory_order_acquire)) {
            while (flag_.test(std::memory_order_relaxed)) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            }
        }
    }
    ~Guard() { flag_.clear(std::memory_order_release); }
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;

private:
    std::atomic_flag &flag_;
};

void *RtPool::alloc(std::size_t bytes) noexcept {
    const Guard guard(busy_);
    return alloc_held(bytes);
}

void RtPool::free(void *block) noexcept {
    if (!block) return;
    const Guard guard(busy_);
    free_held(block);
}

} // namespace norvane
