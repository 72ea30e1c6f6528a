#pragma once

#include <array>
#include <cstddef>

namespace quelo::host {

inline constexpr std::size_t kWindowIconSide = 16;

// The first image of icons/icon.ico, decoded when the program is built: 16 × 16 pixels, rows from the top,
// four bytes per pixel in the order red, green, blue, alpha (straight, not premultiplied alpha).
extern const std::array<unsigned char, kWindowIconSide * kWindowIconSide * 4> kWindowIconRgba;

}  // namespace quelo::host
