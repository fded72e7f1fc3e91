/*
 * Draws the window icon by testing sample points against two shapes, a rounded square and a ring
 * with a gap, and turning the hit counts into colour and opacity. The shapes work in units of the
 * icon's side, so kIconSize can change without touching them.
 */
#include "config/icon.h"

#include <cmath>
#include <cstddef>
#include <numbers>

namespace corvane::config {
namespace {

constexpr fw::Rgba kBrand{0x17, 0x17, 0x17, 255};
constexpr fw::Rgba kLetter{0xF5, 0xF5, 0xF5, 255};

// Shape in units of the icon's side (0..1).
constexpr double kCornerRadius = 0.22;
constexpr double kRingOuter = 0.31;
constexpr double kRingInner = 0.19;
constexpr double kOpeningHalfAngle = std::numbers::pi / 4;  // the gap of the "C", to the right
constexpr int kSamples = 4;                                 // per axis, for smooth edges

// Clamping moves the point to the nearest spot of the inner square, and the distance to that spot
// decides. For (0.05, 0.05) the spot is (0.22, 0.22) and the squared distance 0.0578 exceeds
// 0.0484, so the corner is cut off; (0.5, 0.05) gives 0.0289 and is inside.
bool inside_rounded_square(double x, double y) {
    const double r = kCornerRadius;
    const double cx = std::fmin(std::fmax(x, r), 1.0 - r);
    const double cy = std::fmin(std::fmax(y, r), 1.0 - r);
    return x >= 0 && x <= 1 && y >= 0 && y <= 1 &&
           (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

bool inside_letter(double x, double y) {
    const double dx = x - 0.5, dy = y - 0.5;
    const double d = std::sqrt(dx * dx + dy * dy);
    if (d < kRingInner || d > kRingOuter) {
        return false;
    }
    // The angle is 0 to the right of the centre and grows to pi either way, so (0.75, 0.5) falls
    // in the gap while (0.25, 0.5) is part of the letter.
    return std::fabs(std::atan2(dy, dx)) > kOpeningHalfAngle;
}

std::uint8_t mix(std::uint8_t a, std::uint8_t b, double t) {
    // The difference is computed as int and may be negative. With t within 0..1 the result stays
    // between a and b: 23 and 245 at t = 0.5 give 134.
    return static_cast<std::uint8_t>(std::lround(a + (b - a) * t));
}

}  // namespace

std::optional<fw::RgbaImage> load_default_window_icon() {
    fw::RgbaImage image;
    image.width = kIconSize;
    image.height = kIconSize;
    image.pixels.resize(std::size_t{kIconSize} * kIconSize * 4);
    constexpr int kTotal = kSamples * kSamples;
    for (std::uint32_t py = 0; py < kIconSize; ++py) {
        for (std::uint32_t px = 0; px < kIconSize; ++px) {
            int square = 0, letter = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    // The added 0.5 puts each sample in the middle of its sub-cell, so the grid is
                    // symmetric within the pixel.
                    const double x = (px + (sx + 0.5) / kSamples) / kIconSize;
                    const double y = (py + (sy + 0.5) / kSamples) / kIconSize;
                    if (inside_rounded_square(x, y)) {
                        ++square;
                        letter += inside_letter(x, y) ? 1 : 0;
                    }
                }
            }
            // Colour inside the square, then its coverage as alpha.
            const double t = square == 0 ? 0.0 : static_cast<double>(letter) / square;
            std::uint8_t* out = &image.pixels[(std::size_t{py} * kIconSize + px) * 4];
            out[0] = mix(kBrand.r, kLetter.r, t);
            out[1] = mix(kBrand.g, kLetter.g, t);
            out[2] = mix(kBrand.b, kLetter.b, t);
            // Opacity comes from the square's hits alone: 8 of 16 samples give 128. The colour is
            // not multiplied by it, so edge pixels keep their full brand colour.
            out[3] = static_cast<std::uint8_t>(std::lround(255.0 * square / kTotal));
        }
    }
    return image;
}

}  // namespace corvane::config
