// Moves the render loop's chunks between it and its source and sink. Where
// both ends allow it, a thread of its own reads chunks ahead of the loop
// and writes the loop's output behind it, through two small rings of
// chunks allocated once, so that a second core does the file library's
// decoding and encoding and the kernel's copies while the graph runs on
// the first. Otherwise, or with one core to run on, it reads and writes in
// the caller's thread when asked, as a plain loop would.
//
// In the caller's thread, a regular file is still read and written several
// chunks at a time: each call of the file library, and each system call
// under it, costs the same for a chunk as for a few hundred KiB, and the
// kernel keeps a file written in larger pieces in larger pages.
//
// Only a source and a sink that say so are read ahead and written behind:
// regular files, whose reads and writes end on their own. A pipe or a
// terminal may wait on another program for ever, and a thread blocked
// there could not be stopped when the run fails.
//
// Either way the sink gets the same frames in the same order, and an error
// of the source or the sink is thrown in the caller's thread where the
// plain loop would have met it: a read error when its chunk is asked for,
// a write error at the next chunk handed over, or at finish().
#pragma once

#include "tools/sound/frame_stream.h"

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace norvane {

class ChunkPump {
public:
    // Chunks of up to `chunk` frames, `input_channels` wide from `source`
    // and `output_channels` wide to `sink` (each must outlive the pump).
    // `background` false keeps every read and write in the caller's thread.
    ChunkPump(SoundSource &source, SoundSink &sink, std::size_t chunk, std::size_t input_channels,
              std::size_t output_channels, bool background);
    ~ChunkPump(); // stops reading and writing and joins the thread
    ChunkPump(const ChunkPump &) = delete;
    ChunkPump &operator=(const ChunkPump &) = delete;

    // The next chunk of input: `frames` frames (fewer than a chunk only at
    // the end) at `data`, which the caller may overwrite, and which stays
    // valid until the next call. Throws what the source threw.
    struct Input {
        float *data = nullptr;
        std::size_t frames = 0;
    };
    Input next_input();

    // Room for one chunk of output; hand it over with write_output(). Throws
    // what the sink threw for an earlier chunk (or batch of chunks).
    float *output_room();
    void write_output(std::size_t frames);

    // Writes what the caller's thread still holds and waits until every
    // chunk handed over is written; throws what the sink threw.
    void finish();

    // True when a thread of its own reads (or writes).
    bool reads_ahead() const { return reads_ahead_; }
    bool writes_behind() const { return writes_behind_; }

private:
    struct Slot {
        std::vector<float> data;
        std::size_t frames = 0;
        std::exception_ptr error; // a read that failed, in place of its frames
    };

    void size_buffers(std::size_t input_channels, std::size_t output_channels);
    void flush_own_output();
    void work();
    void stop();
    void check_write_error();

    SoundSource &source_;
    SoundSink &sink_;
    std::size_t chunk_;
    bool reads_ahead_ = false;
    bool writes_behind_ = false;

    // In the caller's thread: a batch of chunks each way (one for a pipe or
    // a terminal, which must not be asked for more than the loop needs).
    std::vector<float> own_input_;
    std::vector<float> own_output_;
    std::size_t input_width_ = 0, output_width_ = 0;
    std::size_t input_batch_ = 1, output_batch_ = 1; // chunks
    std::size_t own_input_frames_ = 0; // frames read into own_input_
    std::size_t own_input_next_ = 0;   // the first of them not handed out
    std::size_t own_output_frames_ = 0; // frames waiting in own_output_
    bool input_ended_ = false;

    // Shared with the thread, under `mutex_`. The rings are filled and
    // emptied in order; `*_count_` slots from `*_first_` on are full.
    std::vector<Slot> in_ring_, out_ring_;
    std::size_t in_first_ = 0, in_count_ = 0;
    std::size_t out_first_ = 0, out_count_ = 0;
    bool in_held_ = false; // the caller still holds the first input slot
    bool reading_done_ = false;
    bool stopping_ = false;
    std::exception_ptr write_error_;
    std::mutex mutex_;
    std::condition_variable wake_worker_;
    std::condition_variable wake_caller_;
    std::thread worker_;
};

} // namespace norvane
