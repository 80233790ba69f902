/*
 * Turns lost output into exceptions, both for standard output and for a stream over an
 * OutputTarget. The stream's buffer hands its bytes to the target when it is full or flushed, and
 * keeps the first error, after which it writes nothing more. finish() has to be called, since the
 * destructor does not flush.
 */
#include "tools/sound/checked_output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace norvane {

namespace {

// A pipe whose reader has gone reports an error condition to poll().
bool reader_gone() {
    pollfd out{STDOUT_FILENO, 0, 0};
    return ::poll(&out, 1, 0) == 1 && (out.revents & POLLERR);
}

} // namespace

void check_standard_output() {
    // std::cout writes through stdout's buffer; its flush may be the one
    // that fails, so errno is kept from whichever call failed first.
    errno = 0;
    std::cout.flush();
    int error_number = errno;
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (error_number == 0) error_number = errno;
    if (flushed && !std::ferror(stdout) && std::cout.good()) return;
    // With no errno left, the failure came from an earlier write, so poll() is asked whether the
    // reader has gone.
    if (error_number == EPIPE || (error_number == 0 && reader_gone())) throw BrokenPipe();
    throw Error(std::string("standard output: cannot write") +
                (error_number ? std::string(": ") + std::strerror(error_number) : std::string()));
}

TargetStream::Buffer::Buffer(OutputTarget &target) : target_(target), bytes_(64 * 1024) {
    setp(bytes_.data(), bytes_.data() + bytes_.size());
}

bool TargetStream::Buffer::drain() {
    const auto size = static_cast<std::size_t>(pptr() - pbase());
    // The size is taken first, because setp() moves pptr() back to the start.
    setp(bytes_.data(), bytes_.data() + bytes_.size());
    if (error_ != 0 || size == 0) return error_ == 0;
    error_ = target_.try_write_all(bytes_.data(), size);
    return error_ == 0;
}

TargetStream::Buffer::int_type TargetStream::Buffer::overflow(int_type c) {
    if (!drain()) return traits_type::eof();
    // An eof argument carries no character to store; otherwise drain() has just made room for c.
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int TargetStream::Buffer::sync() { return drain() ? 0 : -1; }

TargetStream::TargetStream(OutputTarget &target) : std::ostream(nullptr), target_(target), buffer_(target) {
    // The base is built before buffer_, so it starts without a buffer; rdbuf() sets it and clears
    // the bad state that left.
    rdbuf(&buffer_);
}

TargetStream::~TargetStream() = default;

void TargetStream::finish() {
    flush();
    if (buffer_.error() != 0) throw_write_error(target_.display_name(), buffer_.error());
    if (!good()) throw Error(target_.display_name() + ": cannot write");
}

} // namespace norvane
