// Sound from a pipe, in a form libsndfile can open. libsndfile reads some
// types from a pipe (WAV, AU, Ogg, MP3) as they come, but its FLAC and AIFF
// readers need to go back to the start after it has looked at the first
// bytes. So the first bytes are looked at here:
//
//   a type that streams   the bytes seen and the rest of the pipe are
//                         relayed by a thread into a socket that libsndfile
//                         reads as the pipe itself: still a stream, in
//                         constant memory
//   any other type        the pipe is copied into an unnamed temporary
//                         file first, which is then read as a file (it can
//                         be read twice); the disk holds the copy, memory
//                         does not
#pragma once

#include <thread>

namespace norvane {

class PipeInput {
public:
    // `source` is a descriptor that cannot seek; it is not closed here.
    // Throws norvane::Error naming `name` when the copy cannot be made.
    PipeInput(int source, const char *name);
    ~PipeInput();
    PipeInput(const PipeInput &) = delete;
    PipeInput &operator=(const PipeInput &) = delete;

    // What libsndfile should open.
    int fd() const { return fd_; }
    // True when the pipe was copied into a file.
    bool seekable() const { return spooled_; }

private:
    void relay(std::string head, int source, int into);

    int fd_ = -1;
    int relay_end_ = -1;
    bool spooled_ = false;
    std::thread relay_;
};

} // namespace norvane
