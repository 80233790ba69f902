/*
 * Keeps a picture as RGB bytes, three a pixel in unpadded rows from the top, and encodes it as a
 * PNG through libpng's simplified API. Drawing ends in Image::set(), the one place that clips, so
 * shapes and text may hang over the edges. write_png() hands the target nothing until the whole
 * file exists in memory. check_png_name() looks only at the name and so needs no picture.
 */
#include "tools/analysis/image.h"

#include "engine/error.h"
#include "tools/graph/input_error.h"
#include "tools/sound/output_file.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace norvane {

Image::Image(int width, int height, Colour background)
    : width_(width), height_(height), rgb_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3) {
    fill(0, 0, width, height, background);
}

void Image::set(int x, int y, Colour colour) {
    // This has to come before the index is made: x equal to the width would otherwise land on the
    // first pixel of the next row.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    // In a picture 10 wide, pixel (2, 1) starts at byte (1 * 10 + 2) * 3 = 36.
    const std::size_t at =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)) * 3;
    rgb_[at] = colour.r;
    rgb_[at + 1] = colour.g;
    rgb_[at + 2] = colour.b;
}

void Image::fill(int x, int y, int w, int h, Colour colour) {
    for (int row = y; row < y + h; ++row)
        for (int column = x; column < x + w; ++column)
            set(column, row, colour);
}

void write_png(OutputTarget &target, const Image &image) {
    png_image header{};
    header.version = PNG_IMAGE_VERSION;
    header.width = static_cast<png_uint_32>(image.width());
    header.height = static_cast<png_uint_32>(image.height());
    header.format = PNG_FORMAT_RGB;
    // Made in memory first, so that the only writes are the target's own,
    // which name it (and not a temporary file) when they fail.
    png_alloc_size_t size = 0;
    std::vector<unsigned char> bytes;
    // Without a buffer the call only works out the size; the second call encodes. A row stride of
    // 0 means tightly packed rows, as rgb() holds them.
    if (png_image_write_to_memory(&header, nullptr, &size, 0, image.rgb().data(), 0, nullptr)) {
        bytes.resize(size);
        if (png_image_write_to_memory(&header, bytes.data(), &size, 0, image.rgb().data(), 0, nullptr)) {
            target.write_all(bytes.data(), size);
            return;
        }
    }
    // Either failed call falls through to here, with libpng's reason in the header.
    const std::string why = header.message;
    png_image_free(&header);
    throw Error(target.display_name() + ": cannot make the PNG: " + why);
}

void check_png_name(const std::string &name) {
    const auto slash = name.find_last_of('/');
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    const auto dot = base.find_last_of('.');
    // The directories are cut off first, so a dot in one of them does not count. A leading dot
    // starts a name, not an extension: "a/b.PNG" passes, "a/.png" is refused.
    const std::string extension = dot == std::string::npos || dot == 0 ? std::string() : base.substr(dot + 1);
    std::string lower;
    for (const char c : extension)
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (name == "-" || lower == "png") return;
    throw InputError(name + ": a scalogram is written as PNG only; name it .png (or - for standard output)");
}

Colour colour_map(double t) {
    // viridis at nine evenly spaced points, joined linearly
    static constexpr std::array<Colour, 9> stops{{{0x44, 0x01, 0x54},
                                                  {0x47, 0x2d, 0x7b},
                                                  {0x3b, 0x52, 0x8b},
                                                  {0x2c, 0x72, 0x8e},
                                                  {0x21, 0x91, 0x8c},
                                                  {0x28, 0xae, 0x80},
                                                  {0x5e, 0xc9, 0x62},
                                                  {0xad, 0xdc, 0x30},
                                                  {0xfd, 0xe7, 0x25}}};
    // An infinite t becomes 0 like a NaN, so plus infinity gets the darkest colour, not the
    // brightest.
    const double position = std::clamp(std::isfinite(t) ? t : 0.0, 0.0, 1.0) * (stops.size() - 1);
    // Stops at the last stop but one, so that t = 1 gives low 7 and f 1, with low + 1 still in the
    // table.
    const auto low = std::min(static_cast<std::size_t>(position), stops.size() - 2);
    const double f = position - static_cast<double>(low);
    const auto mix = [f](std::uint8_t a, std::uint8_t b) {
        // The difference is taken as int and may be negative: t = 0.3 gives position 2.4, and red
        // goes from 59 toward 44 by 0.4, to 53.
        return static_cast<std::uint8_t>(std::lround(a + (b - a) * f));
    };
    const Colour &a = stops[low];
    const Colour &b = stops[low + 1];
    return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)};
}

} // namespace norvane
