/*
 * Makes names that carry the writer's process id, and parses that id back out to delete files
 * whose writer has gone. Both sides share the prefix, the random length and an alphanumeric
 * alphabet: change one side alone and leftovers go unrecognised. The sweep is best effort, passing
 * over without an error whatever it cannot open or examine.
 */
#include "tools/sound/stale_temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <ctime>

namespace norvane {

namespace {

constexpr char prefix[] = ".nv-";
constexpr std::size_t random_length = 6;

// The process named by a temporary file's name, or 0 when it is not one.
pid_t owner_of(const char *name) {
    if (std::strncmp(name, prefix, sizeof prefix - 1) != 0) return 0;
    const char *digits = name + sizeof prefix - 1;
    char *end = nullptr;
    errno = 0;
    const long pid = std::strtol(digits, &end, 10);
    // The digit test refuses the leading space or sign that strtol accepts, so ".nv-+12-abcdef"
    // names no process.
    if (end == digits || !std::isdigit(static_cast<unsigned char>(*digits)) || errno != 0 || pid <= 0 || *end != '-')
        return 0;
    const char *rest = end + 1;
    if (std::strlen(rest) != random_length) return 0;
    for (const char *c = rest; *c; ++c)
        if (!std::isalnum(static_cast<unsigned char>(*c))) return 0;
    return static_cast<pid_t>(pid);
}

// Signal 0 delivers nothing and only probes; EPERM means the process exists under another user, so
// ESRCH alone counts as gone.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

} // namespace

std::string temporary_name(const std::string &directory) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // No generator state is kept: the library may be loaded into a process
    // (Python) whose static thread-local space has no room for one.
    unsigned char bytes[random_length] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        static std::atomic<unsigned> counter{0};
        // The counter gives calls within the same second different seeds.
        const auto seed = static_cast<unsigned>(::time(nullptr)) ^ (counter.fetch_add(1) * 2654435761u);
        for (std::size_t i = 0; i < random_length; ++i) bytes[i] = static_cast<unsigned char>(seed >> (4 * i));
    }
    std::string name = directory + "/" + prefix + std::to_string(::getpid()) + "-";
    // The - 1 leaves out the terminating NUL, so 62 letters remain: byte 255 gives index 7, 'h'.
    for (const unsigned char byte : bytes) name += letters[byte % (sizeof letters - 1)];
    return name;
}

void remove_stale_temporaries(const std::string &directory) {
    DIR *dir = ::opendir(directory.c_str());
    if (!dir) return;
    const pid_t self = ::getpid();
    const uid_t user = ::geteuid();
    while (const dirent *entry = ::readdir(dir)) {
        const pid_t owner = owner_of(entry->d_name);
        if (owner == 0 || owner == self || !process_gone(owner)) continue;
        struct stat info {};
        // Not following links makes a symbolic link fail the regular-file test below, so it stays.
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(info.st_mode) && info.st_uid == user) ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

} // namespace norvane
