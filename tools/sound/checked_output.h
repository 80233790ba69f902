// Text outputs whose failures are failures: a CSV written into an
// OutputTarget, and standard output, whose last flush happens at exit
// where nobody would see it fail (a full disk, a closed pipe).
#pragma once

#include "engine/error.h"
#include "tools/sound/output_file.h"

#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace norvane {

// Standard output could not take the data because its reader went away: a
// failure, but one a user of `| head` expects to end quietly.
class BrokenPipe : public Error {
public:
    BrokenPipe() : Error("standard output: the reader closed the pipe") {}
};

// Flushes stdout and std::cout and throws norvane::Error ("standard
// output: cannot write: REASON") if any write to them failed, BrokenPipe
// when the reason is a closed pipe.
void check_standard_output();

// An ostream into an OutputTarget. A failed write stops the stream and
// finish() throws norvane::Error naming the target with the reason.
class TargetStream : public std::ostream {
public:
    explicit TargetStream(OutputTarget &target);
    ~TargetStream() override;
    // Writes what is buffered; throws on any failure so far. The caller
    // commits the target afterwards.
    void finish();

private:
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(OutputTarget &target);
        int error() const { return error_; }
        bool drain();

    protected:
        int_type overflow(int_type c) override;
        int sync() override;

    private:
        OutputTarget &target_;
        std::vector<char> bytes_;
        int error_ = 0;
    };
    OutputTarget &target_;
    Buffer buffer_;
};

} // namespace norvane
