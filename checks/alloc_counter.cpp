// Counts system allocations made inside real-time sections.
//
// In a plain build the C allocation functions and operator new are replaced
// here, in the executable; the module and every library it loads resolve
// them to these. This file is built with -fno-builtin-malloc and
// -fno-builtin-free so the compiler can neither drop a pair whose result
// goes unused nor turn these definitions into calls to themselves.
#include "alloc_counter.h"

#include "engine/realtime_section.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Sums over all threads, hence atomic; the two counters below belong to one thread each and need
// no synchronisation. Constant initial values matter, since allocations can arrive before any
// constructor has run.
std::atomic<std::size_t> realtime_count{0};
thread_local std::size_t thread_realtime_count = 0;
thread_local std::size_t thread_count = 0;

// Must not allocate: in a plain build that would re-enter malloc and recurse. Relaxed order is
// enough because the count publishes no other data.
[[maybe_unused]] void note_allocation() noexcept {
    ++thread_count;
    if (norvane::in_realtime_section()) {
        ++thread_realtime_count;
        realtime_count.fetch_add(1, std::memory_order_relaxed);
    }
}

} // namespace

#if defined(__has_feature)
#if __has_feature(realtime_sanitizer)
// The feature tests are nested because a compiler without __has_feature could not parse the call
// in the same condition. RealtimeSanitizer is tested first and so wins over the address sanitizer
// branch.
#define NV_COUNTER_OFF 1
#elif __has_feature(address_sanitizer)
#define NV_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(NV_SANITIZER_ALLOCATOR)
#define NV_SANITIZER_ALLOCATOR 1
#endif

namespace norvane::checks {
#ifdef NV_COUNTER_OFF
// Lets a caller tell a count of zero from counting that is switched off.
bool allocation_counting_active() noexcept { return false; }
#else
bool allocation_counting_active() noexcept { return true; }
#endif
// Nothing resets the counters, so the allocations of one stretch of code are the difference
// between two readings.
std::size_t realtime_allocations() noexcept { return realtime_count.load(); }
std::size_t thread_realtime_allocations() noexcept { return thread_realtime_count; }
std::size_t thread_allocations() noexcept { return thread_count; }
} // namespace norvane::checks

#if defined(NV_COUNTER_OFF)
// Nothing replaced: RealtimeSanitizer's interceptors see every call.

#elif defined(NV_SANITIZER_ALLOCATOR)
// Declared here: gcc ships the sanitizer runtime without this header.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, std::size_t),
                                                         void (*free_hook)(const volatile void *));

namespace {
void on_malloc(const volatile void *, std::size_t) { note_allocation(); }
void on_free(const volatile void *) {}
// The hooks go in during static initialisation, so allocations made before this line runs are not
// counted.
[[maybe_unused]] const int installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
} // namespace

#else

extern "C" {
// glibc's own entry points. The replacements below must call these, since calling malloc or free
// by name would come straight back here.
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void *__libc_memalign(std::size_t, std::size_t);
void __libc_free(void *);

// The call is noted before it is attempted, so a failed request counts as well. The other
// allocating functions follow the same order.
void *malloc(std::size_t size) {
    note_allocation();
    return __libc_malloc(size);
}
void *calloc(std::size_t count, std::size_t size) {
    note_allocation();
    return __libc_calloc(count, size);
}
// Each call counts once, even if the block stays in place or shrinks.
void *realloc(void *block, std::size_t size) {
    note_allocation();
    return __libc_realloc(block, size);
}
void free(void *block) { __libc_free(block); }
void *memalign(std::size_t alignment, std::size_t size) {
    note_allocation();
    return __libc_memalign(alignment, size);
}
void *aligned_alloc(std::size_t alignment, std::size_t size) {
    note_allocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void **result, std::size_t alignment, std::size_t size) {
    note_allocation();
    // A power of two shares no bits with itself less one: 16 & 15 is 0 and passes, 24 & 23 is 16
    // and is refused. Errors come back as the return value, and *result is left untouched.
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0) return 22; // EINVAL
    void *block = __libc_memalign(alignment, size);
    if (!block) return 12; // ENOMEM
    *result = block;
    return 0;
}
void *valloc(std::size_t size) {
    note_allocation();
    return __libc_memalign(4096, size);
}
}

// operator new is replaced too, so that a C++ runtime whose operator new
// does not go through malloc is still seen. Each call counts once.
namespace {

// Takes memory straight from glibc instead of the malloc above, which would count the call a
// second time. Retries after a handler are not counted again.
void *counted_new(std::size_t size, std::size_t alignment) {
    note_allocation();
    // operator new must return a non-null pointer even for size 0, and a null here would be taken
    // for exhausted memory.
    if (size == 0) size = 1;
    for (;;) {
        void *block = alignment <= alignof(std::max_align_t) ? __libc_malloc(size) : __libc_memalign(alignment, size);
        if (block) return block;
        // Read afresh on each round, as a handler may free memory, install another handler or
        // throw. The loop ends only with a block or an exception.
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

// Goes through the throwing form so that the new handler still gets its chance; whatever it throws
// becomes a null result.
void *counted_new_nothrow(std::size_t size, std::size_t alignment) noexcept {
    try {
        return counted_new(size, alignment);
    } catch (...) {
        return nullptr;
    }
}

// Requests with this alignment take the __libc_malloc branch in counted_new; a larger one, say 64,
// goes to __libc_memalign.
constexpr std::size_t plain = alignof(std::max_align_t);

} // namespace

void *operator new(std::size_t size) { return counted_new(size, plain); }
void *operator new[](std::size_t size) { return counted_new(size, plain); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return counted_new_nothrow(size, plain); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return counted_new_nothrow(size, plain); }
void *operator new(std::size_t size, std::align_val_t a) { return counted_new(size, static_cast<std::size_t>(a)); }
void *operator new[](std::size_t size, std::align_val_t a) { return counted_new(size, static_cast<std::size_t>(a)); }
void *operator new(std::size_t size, std::align_val_t a, const std::nothrow_t &) noexcept {
    return counted_new_nothrow(size, static_cast<std::size_t>(a));
}
void *operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t &) noexcept {
    return counted_new_nothrow(size, static_cast<std::size_t>(a));
}
// Every form can ignore size and alignment because __libc_free takes blocks from both
// __libc_malloc and __libc_memalign. These must stay paired with the operators above, so that no
// block reaches another allocator.
void operator delete(void *block) noexcept { __libc_free(block); }
void operator delete[](void *block) noexcept { __libc_free(block); }
void operator delete(void *block, std::size_t) noexcept { __libc_free(block); }
void operator delete[](void *block, std::size_t) noexcept { __libc_free(block); }
void operator delete(void *block, std::align_val_t) noexcept { __libc_free(block); }
void operator delete[](void *block, std::align_val_t) noexcept { __libc_free(block); }
void operator delete(void *block, std::size_t, std::align_val_t) noexcept { __libc_free(block); }
void operator delete[](void *block, std::size_t, std::align_val_t) noexcept { __libc_free(block); }
// The nothrow forms are called by the language when a constructor throws inside a nothrow new
// expression.
void operator delete(void *block, const std::nothrow_t &) noexcept { __libc_free(block); }
void operator delete[](void *block, const std::nothrow_t &) noexcept { __libc_free(block); }
void operator delete(void *block, std::align_val_t, const std::nothrow_t &) noexcept { __libc_free(block); }
void operator delete[](void *block, std::align_val_t, const std::nothrow_t &) noexcept { __libc_free(block); }

#endif
