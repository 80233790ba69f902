// Counts system allocations made inside real-time sections.
//
// In a plain build the C allocation functions are replaced here, in the test
// executable; the module and every library it loads resolve malloc to these,
// and libstdc++'s operator new calls malloc, so one set of replacements sees
// everything. Sanitizer builds keep the sanitizer's allocator and use its
// allocation hook instead. This file is built with -fno-builtin-malloc so the
// compiler cannot drop allocations whose results go unused.
#include "alloc_counter.h"

#include "engine/realtime_section.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>

namespace {

std::atomic<std::size_t> realtime_count{0};
thread_local std::size_t thread_count = 0;

void note_allocation() noexcept {
    ++thread_count;
    if (norvane::in_realtime_section()) realtime_count.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

namespace norvane::test {
std::size_t realtime_allocations() noexcept { return realtime_count.load(); }
std::size_t thread_allocations() noexcept { return thread_count; }
} // namespace norvane::test

#if defined(__SANITIZE_ADDRESS__) || defined(__has_feature)
#if defined(__SANITIZE_ADDRESS__)
#define NV_SANITIZER_ALLOCATOR 1
#elif __has_feature(address_sanitizer)
#define NV_SANITIZER_ALLOCATOR 1
#endif
#endif

#ifdef NV_SANITIZER_ALLOCATOR
// Declared here: gcc ships the sanitizer runtime without this header.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, std::size_t),
                                                         void (*free_hook)(const volatile void *));

namespace {
void on_malloc(const volatile void *, std::size_t) { note_allocation(); }
void on_free(const volatile void *) {}
[[maybe_unused]] const int installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
} // namespace

#else

extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void *__libc_memalign(std::size_t, std::size_t);
void __libc_free(void *);

void *malloc(std::size_t size) {
    note_allocation();
    return __libc_malloc(size);
}
void *calloc(std::size_t count, std::size_t size) {
    note_allocation();
    return __libc_calloc(count, size);
}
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

#endif
