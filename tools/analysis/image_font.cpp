// The 5x7 bitmap font of Image::text: the digits and the few letters that
// axis labels use. Each glyph is seven rows of five bits, the high bit at
// the left.
#include "tools/analysis/image.h"

#include <array>

namespace norvane {

namespace {

// One character and its picture, top row first; only the low five bits of a row are drawn.
struct Glyph {
    char c;
    std::array<std::uint8_t, glyph_height> rows;
};

// The order is free, since glyph_of() searches from the front. The array's length is written out,
// so a new glyph needs the 28 raised with it.
constexpr std::array<Glyph, 28> glyphs{{
    {'0', {0b01110, 0b10001, 0b10011, 0b10101, 0b11001, 0b10001, 0b01110}},
    {'1', {0b00100, 0b01100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110}},
    {'2', {0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0b01000, 0b11111}},
    {'3', {0b11111, 0b00010, 0b00100, 0b00010, 0b00001, 0b10001, 0b01110}},
    {'4', {0b00010, 0b00110, 0b01010, 0b10010, 0b11111, 0b00010, 0b00010}},
    {'5', {0b11111, 0b10000, 0b11110, 0b00001, 0b00001, 0b10001, 0b01110}},
    {'6', {0b00110, 0b01000, 0b10000, 0b11110, 0b10001, 0b10001, 0b01110}},
    {'7', {0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b01000, 0b01000}},
    {'8', {0b01110, 0b10001, 0b10001, 0b01110, 0b10001, 0b10001, 0b01110}},
    {'9', {0b01110, 0b10001, 0b10001, 0b01111, 0b00001, 0b00010, 0b01100}},
    {'.', {0b00000, 0b00000, 0b00000, 0b00000, 0b00000, 0b01100, 0b01100}},
    {'-', {0b00000, 0b00000, 0b00000, 0b11111, 0b00000, 0b00000, 0b00000}},
    {'(', {0b00010, 0b00100, 0b01000, 0b01000, 0b01000, 0b00100, 0b00010}},
    {')', {0b01000, 0b00100, 0b00010, 0b00010, 0b00010, 0b00100, 0b01000}},
    {' ', {0, 0, 0, 0, 0, 0, 0}},
    {'t', {0b01000, 0b01000, 0b11100, 0b01000, 0b01000, 0b01001, 0b00110}},
    {'i', {0b00100, 0b00000, 0b01100, 0b00100, 0b00100, 0b00100, 0b01110}},
    {'m', {0b00000, 0b00000, 0b11010, 0b10101, 0b10101, 0b10001, 0b10001}},
    {'e', {0b00000, 0b00000, 0b01110, 0b10001, 0b11111, 0b10000, 0b01110}},
    {'s', {0b00000, 0b00000, 0b01110, 0b10000, 0b01110, 0b00001, 0b11110}},
    {'l', {0b01100, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110}},
    {'v', {0b00000, 0b00000, 0b10001, 0b10001, 0b10001, 0b01010, 0b00100}},
    {'d', {0b00001, 0b00001, 0b01101, 0b10011, 0b10001, 0b10001, 0b01111}},
    {'B', {0b11110, 0b10001, 0b10001, 0b11110, 0b10001, 0b10001, 0b11110}},
    {'L', {0b10000, 0b10000, 0b10000, 0b10000, 0b10000, 0b10000, 0b11111}},
    {'H', {0b10001, 0b10001, 0b10001, 0b11111, 0b10001, 0b10001, 0b10001}},
    {'k', {0b10000, 0b10000, 0b10010, 0b10100, 0b11000, 0b10100, 0b10010}},
    {'z', {0b00000, 0b00000, 0b11111, 0b00010, 0b00100, 0b01000, 0b11111}},
}};

// Returns a pointer into the constant table, which stays valid for the whole run, or null for a
// character the font lacks.
const Glyph *glyph_of(char c) {
    for (const Glyph &glyph : glyphs)
        if (glyph.c == c) return &glyph;
    return nullptr;
}

constexpr int advance = 6; // five columns and one of space

} // namespace

// The space after the last character is not counted: three characters at scale 2 take (3 * 6 - 1)
// * 2 = 34 pixels. Characters without a glyph count too, as text() also moves on for them.
int text_width(std::string_view text, int scale) {
    return text.empty() ? 0 : (static_cast<int>(text.size()) * advance - 1) * scale;
}

void Image::text(int x, int y, std::string_view text, int scale, Colour colour) {
    for (const char c : text) {
        if (const Glyph *glyph = glyph_of(c)) {
            // The mask starts at the leftmost column and moves right. The top row of '1', 0b00100,
            // lights column 2 alone, which at scale 3 is a 3x3 square starting at x + 6.
            for (int row = 0; row < glyph_height; ++row)
                for (int column = 0; column < 5; ++column)
                    if (glyph->rows[static_cast<std::size_t>(row)] & (0b10000 >> column))
                        fill(x + column * scale, y + row * scale, scale, scale, colour);
        }
        // Stands outside the test for a glyph, so an unknown character leaves a blank cell and the
        // text keeps the width text_width() gives. The loop goes by bytes: a UTF-8 character of
        // two bytes leaves two cells.
        x += advance * scale;
    }
}

} // namespace norvane
