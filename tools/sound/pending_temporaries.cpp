#include "tools/sound/pending_temporaries.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>

namespace norvane {

namespace {

constexpr std::size_t max_pending = 64;
constexpr std::size_t max_path = 4096;

// Each slot is a sequence lock: the writer makes `sequence` odd while it
// changes the path, so a reader (a signal handler, possibly on another
// thread) copies the path and uses it only when the sequence was even and
// unchanged around the copy. Nothing ever waits for anything.
struct Slot {
    std::atomic<bool> taken{false};
    std::atomic<unsigned> sequence{0};
    std::atomic<pid_t> owner{0};
    char path[max_path];
};

std::array<Slot, max_pending> slots;

void write_slot(Slot &slot, const char *path, std::size_t size, pid_t owner) {
    slot.sequence.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    std::memcpy(slot.path, path, size);
    slot.owner.store(owner, std::memory_order_relaxed);
    slot.sequence.fetch_add(1, std::memory_order_release);
}

} // namespace

int register_temporary(const char *path) {
    const std::size_t size = std::strlen(path) + 1;
    if (size > max_path) return -1;
    for (std::size_t i = 0; i < max_pending; ++i) {
        bool expected = false;
        if (!slots[i].taken.compare_exchange_strong(expected, true, std::memory_order_acquire)) continue;
        write_slot(slots[i], path, size, ::getpid());
        return static_cast<int>(i);
    }
    return -1;
}

void unregister_temporary(int slot) {
    if (slot < 0 || static_cast<std::size_t>(slot) >= max_pending) return;
    Slot &s = slots[static_cast<std::size_t>(slot)];
    write_slot(s, "", 1, 0);
    s.taken.store(false, std::memory_order_release);
}

void remove_pending_temporaries() noexcept {
    const pid_t self = ::getpid();
    char path[max_path];
    for (Slot &slot : slots) {
        const unsigned before = slot.sequence.load(std::memory_order_acquire);
        if (before % 2 != 0 || slot.owner.load(std::memory_order_relaxed) != self) continue;
        std::memcpy(path, slot.path, max_path);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (slot.sequence.load(std::memory_order_relaxed) != before) continue;
        path[max_path - 1] = '\0';
        if (path[0] != '\0') ::unlink(path);
    }
}

} // namespace norvane
