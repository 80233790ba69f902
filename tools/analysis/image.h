// An RGB picture in memory, the few drawing operations the scalogram
// needs, and PNG output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

struct Colour {
    std::uint8_t r = 0, g = 0, b = 0;
};

class Image {
public:
    Image(int width, int height, Colour background);
    int width() const { return width_; }
    int height() const { return height_; }
    const std::vector<std::uint8_t> &rgb() const { return rgb_; }

    // Pixels outside the picture are ignored.
    void set(int x, int y, Colour colour);
    void fill(int x, int y, int w, int h, Colour colour);
    // Text in the built-in 5x7 font, each font pixel `scale` pixels wide;
    // (x, y) is the top left corner.
    void text(int x, int y, std::string_view text, int scale, Colour colour);

private:
    int width_, height_;
    std::vector<std::uint8_t> rgb_;
};

// Width in pixels of `text` drawn at `scale`.
int text_width(std::string_view text, int scale);
constexpr int glyph_height = 7;

class OutputTarget;

// Writes `image` as an 8-bit RGB PNG into `target` (the caller commits it);
// throws norvane::Error naming the target on failure.
void write_png(OutputTarget &target, const Image &image);

// Throws InputError unless `name` ends in .png or is "-": a picture asked
// for as .jpg must not arrive as a PNG under that name.
void check_png_name(const std::string &name);

// The perceptual colour map (viridis): 0 is dark blue-violet, 1 yellow;
// brightness rises evenly, so equal steps in value read as equal steps.
Colour colour_map(double t);

} // namespace norvane
