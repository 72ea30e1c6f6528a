// Stands in for the icon set's 16 × 16 window icon when the build has none: a light ring on the page's dark
// background.
#include <array>

namespace quelo::host {

extern const std::array<unsigned char, 1024> kWindowIconRgba;

namespace {

constexpr std::array<unsigned char, 1024> ring_icon() {
  std::array<unsigned char, 1024> pixels{};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const int dx = 2 * x - 15;
      const int dy = 2 * y - 15;
      const int distance = dx * dx + dy * dy;  // in quarter pixels
      const bool ring = distance >= 100 && distance <= 196;
      const auto at = static_cast<std::size_t>((y * 16 + x) * 4);
      pixels[at] = ring ? 0xB4 : 0x0A;
      pixels[at + 1] = ring ? 0x8C : 0x0A;
      pixels[at + 2] = ring ? 0xFF : 0x0F;
      pixels[at + 3] = 0xFF;
    }
  }
  return pixels;
}

}  // namespace

const std::array<unsigned char, 1024> kWindowIconRgba = ring_icon();

}  // namespace quelo::host
