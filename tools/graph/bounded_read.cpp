/*
 * Loads a regular file into a string without holding more than one byte beyond the limit. The
 * descriptor is opened first and its type and size are checked on it; the read loop then enforces
 * the limit again, because the size may change while reading.
 */
#include "tools/graph/bounded_read.h"

#include "tools/graph/graph_memory.h"
#include "tools/graph/input_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace norvane {

namespace {

// Closes the descriptor on every way out, throws included. Copying is deleted because two owners
// would close it twice.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string too_long(const std::string &path, const std::string &what, std::size_t most) {
    return path + ": longer than a " + what + " may be (" + memory_text(most) + ")";
}

} // namespace

std::string read_small_file(const std::string &path, std::size_t most, const std::string &what) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer; the type is
    // checked on what was opened, so nothing can be swapped in between.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) throw InputError(path + ": cannot open the " + what + ": " + std::strerror(errno));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) throw InputError(path + ": cannot read the " + what + ": " + std::strerror(errno));
    if (S_ISDIR(info.st_mode)) throw InputError(path + ": is a directory, not a " + what);
    if (!S_ISREG(info.st_mode))
        throw InputError(path + ": is not a regular file (a device, FIFO or socket); a " + what + " must be one");
    if (static_cast<std::uint64_t>(info.st_size) > most) throw InputError(too_long(path, what, most));
    std::string text;
    // One byte more than the limit tells a file that grew since fstat.
    text.resize(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t filled = 0;
    for (;;) {
        // With a limit of 100, a file of 40 bytes gets a buffer of 41. If it keeps growing, the
        // buffer goes to 82, then 101, and filling that proves the file too long.
        if (filled == text.size()) {
            if (text.size() > most) throw InputError(too_long(path, what, most));
            text.resize(std::min(most + 1, text.size() * 2));
        }
        const ssize_t got = ::read(file.get(), text.data() + filled, text.size() - filled);
        // The buffer has room at this point, so 0 means the end of the file and not an empty
        // request.
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            throw InputError(path + ": cannot read the " + what + ": " + std::strerror(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
    text.resize(filled);
    return text;
}

} // namespace norvane
