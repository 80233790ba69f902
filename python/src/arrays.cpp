/*
 * Turns Python arrays into float samples and float results back into arrays. input_audio checks
 * the layout, brings the samples to native byte order and describes the memory as an ArrayView
 * with byte strides. Contiguous float32 channels are then used in place; other input is converted
 * into owned storage, or left to be read through the view a chunk at a time. Both conversions go
 * through sample_value, so they give the same floats. Pointers into the array hold only while
 * InputAudio keeps its reference.
 */
#include "arrays.h"

#include "tools/graph/input_error.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace norvane::python {

namespace {

std::string shape_text(const py::array &x) {
    std::string text = "(";
    for (py::ssize_t i = 0; i < x.ndim(); ++i)
        text += (i ? ", " : "") + std::to_string(x.shape(i));
    // One dimension gets Python's trailing comma, as in "(480,)".
    return text + (x.ndim() == 1 ? ",)" : ")");
}

// One sample of type T as a float, the way libsndfile reads that type.
template <typename T> float sample_value(T v) {
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<float>(v);
    } else if constexpr (std::is_same_v<T, std::uint8_t>) {
        // Unsigned 8-bit samples are centred on 128: 128 gives 0, 0 gives -1 and 255 gives
        // 127/128.
        return static_cast<float>(static_cast<int>(v) - 128) * (1.0f / 128.0f);
    } else {
        // For int16 the shift is 15 and the divisor 32768, so -32768 gives -1 and 16384 gives 0.5.
        // The 64-bit unsigned constant keeps the shift of 63 for int64 in range.
        constexpr float scale = 1.0f / static_cast<float>(std::uint64_t{1} << (8 * sizeof(T) - 1));
        return static_cast<float>(v) * scale;
    }
}

template <typename T>
void convert_typed(const char *data, py::ssize_t frame_stride, py::ssize_t channel_stride, std::size_t frames,
                   std::vector<std::vector<float>> &out) {
    for (std::size_t c = 0; c < out.size(); ++c) {
        // Strides are signed byte counts, so a reversed or sliced array is walked correctly
        // without a copy.
        const char *at = data + static_cast<py::ssize_t>(c) * channel_stride;
        float *to = out[c].data();
        for (std::size_t i = 0; i < frames; ++i, at += frame_stride) {
            T v;
            std::memcpy(&v, at, sizeof v); // strides need not keep T aligned
            to[i] = sample_value(v);
        }
    }
}

void check_layout(const py::array &x, const std::string &what) {
    if (x.ndim() != 1 && x.ndim() != 2)
        throw InputError(what + " has shape " + shape_text(x) + "; give (frames,) or (frames, channels)");
    if (x.ndim() == 2 && x.shape(1) < 1)
        throw InputError(what + " has shape " + shape_text(x) + ": no channels; give (frames,) or (frames, channels)");
    if (x.ndim() == 2) check_channel_count(x.shape(1), x.shape(0), what);
    const char kind = x.dtype().kind();
    const auto size = x.dtype().itemsize();
    // Tested ahead of the general check, which accepts every signed integer size; past this point
    // kind 'i' means 1, 2 or 4 bytes.
    if (kind == 'i' && size == 8)
        throw InputError(what + " has dtype int64, which no sound file holds; give float32, or int32 "
                                "(read as 32-bit PCM, divided by 2**31)");
    const bool real = (kind == 'f' && (size == 4 || size == 8)) || kind == 'i' || (kind == 'u' && size == 1);
    if (!real)
        throw InputError(what + " has dtype " + std::string(py::str(x.dtype())) +
                         "; give real samples: float32, float64, int8, int16, int32 or uint8");
}

// Samples in the machine's byte order: a big-endian array (">f4", ">i2",
// as read from some files) is converted once rather than misread.
py::array native_order(py::array x) {
    // A native array comes back as the same object; only a swapped one is copied.
    if (x.dtype().attr("isnative").cast<bool>()) return x;
    return x.attr("astype")(x.dtype().attr("newbyteorder")("="));
}

template <typename T>
void read_typed(const ArrayView &v, std::size_t first, std::size_t count, int channel, float *to, std::size_t step) {
    // `first` and `channel` select the starting byte, while `step` spaces the floats written: 1
    // for a single channel, the channel count for interleaved output.
    const char *at = v.data + static_cast<py::ssize_t>(first) * v.frame_stride +
                     static_cast<py::ssize_t>(channel) * v.channel_stride;
    for (std::size_t i = 0; i < count; ++i, at += v.frame_stride) {
        T value;
        std::memcpy(&value, at, sizeof value);
        to[i * step] = sample_value(value);
    }
}

void read_view(const ArrayView &v, std::size_t first, std::size_t count, int channel, float *to, std::size_t step) {
    // The argument's value is unused; its type alone picks the read_typed instance.
    const auto read = [&](auto sample) { read_typed<decltype(sample)>(v, first, count, channel, to, step); };
    // These six cases match what check_layout accepts. A type added there needs a line here too,
    // or `to` would be left unwritten.
    if (v.kind == 'f' && v.itemsize == 4) return read(float{});
    if (v.kind == 'f' && v.itemsize == 8) return read(double{});
    if (v.kind == 'u' && v.itemsize == 1) return read(std::uint8_t{});
    if (v.kind == 'i' && v.itemsize == 1) return read(std::int8_t{});
    if (v.kind == 'i' && v.itemsize == 2) return read(std::int16_t{});
    if (v.kind == 'i' && v.itemsize == 4) return read(std::int32_t{});
}

} // namespace

void ArrayView::read(std::size_t first, std::size_t count, int channel, float *to) const {
    read_view(*this, first, count, channel, to, 1);
}

void ArrayView::read_interleaved(std::size_t first, std::size_t count, float *to) const {
    // Each channel fills its own slots: for stereo, channel 1 writes to[1], to[3], to[5] and so
    // on.
    for (int c = 0; c < channels; ++c)
        read_view(*this, first, count, c, to + c, static_cast<std::size_t>(channels));
}

void check_channel_count(py::ssize_t channels, py::ssize_t frames, const std::string &what) {
    // More channels than frames suggests a transposed array: shape (2, 48000) counts as 48000
    // channels of 2 frames and is refused. One or two channels pass at any length, so very short
    // clips still work.
    if (channels <= max_channels && (channels <= 2 || channels <= frames)) return;
    throw InputError(what + " has " + std::to_string(channels) + " channels of " + std::to_string(frames) +
                     " frames: arrays are (frames, channels), at most " + std::to_string(max_channels) +
                     " channels; for (channels, frames) give " + what + ".T or channels_first=True");
}

void convert_channels(const py::array &x, std::vector<std::vector<float>> &storage, std::size_t frames) {
    const std::size_t channels = x.ndim() == 1 ? 1 : static_cast<std::size_t>(x.shape(1));
    storage.resize(channels);
    // Buffers only grow, so storage reused for shorter input keeps its size and may hold old
    // samples past `frames`.
    for (std::vector<float> &channel : storage)
        if (channel.size() < frames) channel.resize(frames);
    const auto *data = static_cast<const char *>(x.data());
    const py::ssize_t frame_stride = x.strides(0);
    // A 1-D array has no second stride to ask for; 0 serves, as its only channel is 0.
    const py::ssize_t channel_stride = x.ndim() == 1 ? 0 : x.strides(1);
    const char kind = x.dtype().kind();
    const auto size = x.dtype().itemsize();
    const auto read = [&](auto sample) {
        convert_typed<decltype(sample)>(data, frame_stride, channel_stride, frames, storage);
    };
    if (kind == 'f' && size == 4) return read(float{});
    if (kind == 'f' && size == 8) return read(double{});
    if (kind == 'u' && size == 1) return read(std::uint8_t{});
    if (kind == 'i' && size == 1) return read(std::int8_t{});
    if (kind == 'i' && size == 2) return read(std::int16_t{});
    if (kind == 'i' && size == 4) return read(std::int32_t{});
    if (kind == 'i' && size == 8) return read(std::int64_t{});
    throw InputError("unsupported sample type " + std::string(py::str(x.dtype()))); // check_layout refuses it first
}

InputAudio input_audio(const py::handle &object, const std::string &what, bool copy) {
    // Other objects, such as a string or a lone number, are refused here, before NumPy could turn
    // them into an array.
    if (!py::isinstance<py::array>(object) && !py::isinstance<py::list>(object) && !py::isinstance<py::tuple>(object))
        throw InputError(what + " must be a NumPy array of samples, not " +
                         std::string(py::str(object.get_type().attr("__name__"))));
    py::array x = py::array::ensure(object);
    if (!x) throw InputError(what + ": cannot be read as an array of samples");
    check_layout(x, what);
    // This may return a new array, so it has to come before any pointer or stride is taken; `keep`
    // then holds that array.
    x = native_order(x);
    InputAudio input;
    input.frames = static_cast<std::size_t>(x.shape(0));
    input.one_dimensional = x.ndim() == 1;
    const std::size_t channels = x.ndim() == 1 ? 1 : static_cast<std::size_t>(x.shape(1));
    const bool float32 = x.dtype().kind() == 'f' && x.dtype().itemsize() == 4;
    input.keep = x;
    input.view = ArrayView{static_cast<const char *>(x.data()), x.strides(0), x.ndim() == 1 ? 0 : x.strides(1),
                           x.dtype().kind(), x.dtype().itemsize(), input.frames, static_cast<int>(channels)};
    // Each channel contiguous: a 1-D array with unit stride, or a
    // column-major 2-D one (or any with a single frame).
    if (float32 && (x.strides(0) == 4 || input.frames <= 1)) {
        // No samples are copied here. With at most one frame the frame stride is never used, so
        // any value of it will do.
        const auto *data = static_cast<const char *>(x.data());
        for (std::size_t c = 0; c < channels; ++c)
            input.channels.push_back(
                reinterpret_cast<const float *>(data + (x.ndim() == 1 ? 0 : static_cast<py::ssize_t>(c) * x.strides(1))));
        return input;
    }
    // `channels` stays empty in this case, and the caller has to read through `view`, as
    // denoise_array does.
    if (!copy) return input;
    convert_channels(x, input.converted, input.frames);
    // These pointers survive the return of `input`, because moving a vector hands over its heap
    // buffer unchanged.
    for (const std::vector<float> &channel : input.converted)
        input.channels.push_back(channel.data());
    return input;
}

void check_sample_rate(double sample_rate) {
    // NaN, infinities, zero and negative rates all fail this test.
    if (!(std::isfinite(sample_rate) && sample_rate > 0.0)) {
        char text[96];
        std::snprintf(text, sizeof text, "sample rate %g: must be a positive number of samples per second",
                      sample_rate);
        throw InputError(text);
    }
}

py::array_t<float> output_array(std::size_t frames, std::size_t channels, bool one_dimensional) {
    // Mono input given as (frames, 1) gets the same shape back; only 1-D input gives a 1-D result.
    // The samples are not initialised, so the caller must write all of them.
    if (one_dimensional && channels == 1) return py::array_t<float>({static_cast<py::ssize_t>(frames)});
    return py::array_t<float>({static_cast<py::ssize_t>(frames), static_cast<py::ssize_t>(channels)});
}

py::array_t<float> array_of(const Audio &audio, bool one_dimensional) {
    const std::size_t channels = audio.channels.size();
    py::array_t<float> out = output_array(audio.frames(), channels, one_dimensional);
    // The new array is row-major and contiguous, so frame i of channel c lies at i * channels + c.
    float *to = out.mutable_data();
    for (std::size_t i = 0; i < audio.frames(); ++i)
        for (std::size_t c = 0; c < channels; ++c)
            to[i * channels + c] = audio.channels[c][i];
    return out;
}

} // namespace norvane::python
