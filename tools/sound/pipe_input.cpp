/*
 * Looks at the first bytes of a pipe and picks how to hand it to libsndfile: through a socket pair
 * fed by a thread, or as a temporary file holding all of it. Either way the bytes already taken
 * are passed on first, as a pipe cannot give them again. The thread reads the source until the
 * destructor ends it, so the source descriptor must stay open as long as the object lives.
 */
#include "tools/sound/pipe_input.h"

#include "tools/sound/temporary_directory.h"

#include "engine/error.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace norvane {

namespace {

// One read of a pipe may give fewer bytes than asked, so this goes on until `size` is reached; a
// shorter result means no more came.
std::string read_head(int source, std::size_t size) {
    std::string head(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(source, head.data() + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    head.resize(got);
    return head;
}

// The starts of the types libsndfile reads from a pipe as they come.
bool streams(const std::string &head) {
    // A head shorter than a magic compares unequal, so an empty pipe is copied rather than
    // relayed. Of frames without a tag, 0xff 0xfb passes, since 0xfb & 0xe0 is 0xe0.
    for (const char *magic : {"RIFF", "RIFX", ".snd", "OggS", "ID3"})
        if (head.compare(0, std::strlen(magic), magic) == 0) return true;
    // An MPEG audio frame without a tag: eleven set sync bits.
    return head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0xff &&
           (static_cast<unsigned char>(head[1]) & 0xe0) == 0xe0;
}

bool send_all(int into, const char *bytes, std::size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL: a reader that stops early must not end the process.
        const ssize_t n = ::send(into, bytes, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

int unnamed_file() {
    const std::string directory = temporary_directory();
    // Not every file system supports O_TMPFILE; the fallback is a named file unlinked at once,
    // which lasts until its descriptor is closed.
    const int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string pattern = directory + "/.nv-in-XXXXXX";
    const int named = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (named >= 0) ::unlink(pattern.c_str());
    return named;
}

// Writes `head` and the rest of `source` into `file`; 0, or the errno
// value of a failed write (a full disk).
int copy_into(int file, std::string head, int source) {
    for (std::string buffer = std::move(head); !buffer.empty(); buffer = read_head(source, 1 << 16)) {
        for (std::size_t done = 0; done < buffer.size();) {
            const ssize_t n = ::write(file, buffer.data() + done, buffer.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return n < 0 ? errno : EIO;
            done += static_cast<std::size_t>(n);
        }
    }
    return 0;
}

} // namespace

PipeInput::PipeInput(int source, const char *name) {
    std::string head = read_head(source, 12);
    if (!streams(head)) {
        fd_ = unnamed_file();
        if (fd_ < 0) throw Error(std::string(name) + ": cannot make a temporary copy in " + temporary_directory_text() + ": " +
                        std::strerror(errno));
        spooled_ = true;
        const int error_number = copy_into(fd_, std::move(head), source);
        // The destructor does not run when the constructor throws, so the descriptor is closed
        // here.
        if (error_number != 0) {
            ::close(fd_);
            fd_ = -1;
            throw Error(std::string(name) + ": cannot make a temporary copy: " + std::strerror(error_number));
        }
        ::lseek(fd_, 0, SEEK_SET);
        return;
    }
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw Error(std::string(name) + ": cannot read from it: " + std::strerror(errno));
    fd_ = ends[0];
    relay_end_ = ends[1];
    relay_ = std::thread(&PipeInput::relay, this, std::move(head), source, relay_end_);
}

void PipeInput::relay(std::string head, int source, int into) {
    if (!send_all(into, head.data(), head.size())) return;
    char buffer[1 << 16];
    for (;;) {
        // Wait for data, or for the reader to close its end (a run that
        // ends early), whichever comes first.
        pollfd watch[2] = {{source, POLLIN, 0}, {into, 0, 0}};
        if (::poll(watch, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // poll() reports a hang-up even when no events are asked for, which is why the entry for
        // `into` asks for none.
        if (watch[1].revents & (POLLHUP | POLLERR)) break;
        // POLLHUP on the source can come with bytes still in the pipe, so it leads to a read too;
        // the end is a read of 0.
        if (!(watch[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::read(source, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || !send_all(into, buffer, static_cast<std::size_t>(n))) break;
    }
    ::shutdown(into, SHUT_WR);
}

// The order matters: closing fd_ wakes a relay waiting in poll() or send(), which join() could
// otherwise wait on forever, and relay_end_ is closed only once the thread no longer uses it.
PipeInput::~PipeInput() {
    if (fd_ >= 0) ::close(fd_);
    if (relay_.joinable()) relay_.join();
    if (relay_end_ >= 0) ::close(relay_end_);
}

} // namespace norvane
