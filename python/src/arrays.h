// Audio between NumPy arrays and the engine. Arrays are (frames,) for one
// channel or (frames, channels). Samples are float32; other real dtypes are
// read as sound files hold them: floats are narrowed, signed integers of n
// bits are scaled by 2^-(n-1) and uint8 is offset by 128 first, as
// libsndfile reads 8-, 16-, 24- and 32-bit PCM, so an int16 array gives
// exactly the samples that the same data read from a WAV file does.
#pragma once

#include "tools/sound/audio.h"

#include <pybind11/numpy.h>

#include <cstddef>
#include <string>
#include <vector>

namespace norvane::python {

namespace py = pybind11;

// The caller's array as it lies in memory, read a run of frames at a time,
// converted as it is read: the array, kept alive by its InputAudio, is not
// touched by Python while a call holds it, so this may run without the GIL.
struct ArrayView {
    const char *data = nullptr;
    py::ssize_t frame_stride = 0, channel_stride = 0;
    char kind = 'f';
    py::ssize_t itemsize = 4;
    std::size_t frames = 0;
    int channels = 0;

    // Frames [first, first + count) of `channel` into `to`.
    void read(std::size_t first, std::size_t count, int channel, float *to) const;
    // The same of every channel, interleaved.
    void read_interleaved(std::size_t first, std::size_t count, float *to) const;
};

// Input channels by pointer: into the caller's array when it already is
// float32 with each channel contiguous, otherwise into converted copies
// (or, when the caller reads through `view`, none).
struct InputAudio {
    std::vector<const float *> channels;
    std::size_t frames = 0;
    bool one_dimensional = false;
    std::vector<std::vector<float>> converted;
    py::object keep; // holds the array the pointers and the view point into
    ArrayView view;

    int channel_count() const { return view.channels; }
};

// The most channels an array may have: more is almost always an array of
// (channels, frames) read the other way round, which would take the memory
// and time of thousands of channels before giving nothing useful.
constexpr py::ssize_t max_channels = 64;

// Throws InputError, suggesting a transpose, for more than max_channels
// channels, or more than two and more channels than frames.
void check_channel_count(py::ssize_t channels, py::ssize_t frames, const std::string &what);

// Reads `x` (GIL held). Throws InputError naming `what` for an array that
// is not (frames,) or (frames, channels) of a real dtype. With `copy`
// false, an array that cannot be read in place is left unconverted, and
// `channels` empty: the caller reads it through `view`, a chunk at a time.
InputAudio input_audio(const py::handle &x, const std::string &what, bool copy = true);

// Into `storage` (resized as needed, reused across calls): the streaming
// path converts every block, so it keeps its own buffers.
void convert_channels(const py::array &x, std::vector<std::vector<float>> &storage, std::size_t frames);

// Throws InputError unless `sample_rate` is a finite positive number.
void check_sample_rate(double sample_rate);

// A float32 array of `frames` x `channels`, 1-D when `one_dimensional`.
py::array_t<float> output_array(std::size_t frames, std::size_t channels, bool one_dimensional);

// `audio` as an output_array.
py::array_t<float> array_of(const Audio &audio, bool one_dimensional);

} // namespace norvane::python
