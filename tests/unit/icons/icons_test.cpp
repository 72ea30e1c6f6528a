// Reads the committed bundle icons and the compiled-in window icon, and checks what the application and a
// Windows build rely on: the sizes and depths of every file and that the window icon is the ICO's first
// image.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/app/window_icon.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes read_icon(const std::string& name) {
  std::ifstream in(std::string(QUELO_ICONS_DIR) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::uint32_t le(const Bytes& b, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b.at(at + i);
  return v;
}

std::uint32_t be32(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b.at(at)} << 24) | (b.at(at + 1) << 16) | (b.at(at + 2) << 8) | b.at(at + 3);
}

bool starts_with_png_signature(const Bytes& b, std::size_t at = 0) {
  static const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  return b.size() >= at + 8 && std::equal(std::begin(signature), std::end(signature), b.begin() + at);
}

struct PngCase {
  const char* file;
  std::uint32_t side;
};

class BundlePng : public testing::TestWithParam<PngCase> {};

TEST_P(BundlePng, IsAnRgbaImageOfItsSize) {
  const Bytes png = read_icon(GetParam().file);
  ASSERT_TRUE(starts_with_png_signature(png)) << GetParam().file;
  ASSERT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  EXPECT_EQ(be32(png, 16), GetParam().side);
  EXPECT_EQ(be32(png, 20), GetParam().side);
  EXPECT_EQ(png.at(24), 8) << "bit depth";
  EXPECT_EQ(png.at(25), 6) << "colour type RGBA";
}

INSTANTIATE_TEST_SUITE_P(Icons, BundlePng,
                         testing::Values(PngCase{"32x32.png", 32}, PngCase{"128x128.png", 128},
                                         PngCase{"128x128@2x.png", 256}));

struct IcoEntry {
  std::uint32_t side, bit_count, size, offset;
};

std::vector<IcoEntry> ico_directory(const Bytes& ico) {
  std::vector<IcoEntry> entries;
  for (std::uint32_t i = 0; i < le(ico, 4, 2); ++i) {
    const std::size_t at = 6 + 16 * i;
    const std::uint32_t side = ico.at(at) == 0 ? 256 : ico.at(at);
    entries.push_back({side, le(ico, at + 6, 2), le(ico, at + 8, 4), le(ico, at + 12, 4)});
  }
  return entries;
}

TEST(BundleIco, HoldsSixBitmapsFrom16To256) {
  const Bytes ico = read_icon("icon.ico");
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(le(ico, 0, 2), 0u);
  EXPECT_EQ(le(ico, 2, 2), 1u) << "type 1 is an icon, 2 a cursor";
  const auto entries = ico_directory(ico);
  const std::uint32_t sides[] = {16, 32, 48, 64, 128, 256};
  const std::uint32_t bit_counts[] = {8, 32, 32, 32, 32, 32};
  ASSERT_EQ(entries.size(), 6u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const IcoEntry& e = entries[i];
    EXPECT_EQ(e.side, sides[i]);
    EXPECT_EQ(e.bit_count, bit_counts[i]);
    ASSERT_LE(std::uint64_t{e.offset} + e.size, ico.size());
    EXPECT_FALSE(starts_with_png_signature(ico, e.offset)) << "stored as PNG, not as a bitmap";
    // The bitmap header must agree with the directory: a reader trusts one or the other.
    EXPECT_EQ(le(ico, e.offset, 4), 40u);
    EXPECT_EQ(le(ico, e.offset + 4, 4), e.side);
    EXPECT_EQ(le(ico, e.offset + 8, 4), 2 * e.side) << "height counts colour rows and AND mask";
    EXPECT_EQ(le(ico, e.offset + 14, 2), e.bit_count);
    EXPECT_EQ(le(ico, e.offset + 16, 4), 0u) << "uncompressed";
    const std::uint32_t palette = e.bit_count <= 8 ? (1u << e.bit_count) * 4 : 0;
    const std::uint32_t colour_rows = (e.side * e.bit_count + 31) / 32 * 4 * e.side;
    const std::uint32_t mask_rows = (e.side + 31) / 32 * 4 * e.side;
    EXPECT_EQ(e.size, 40 + palette + colour_rows + mask_rows);
  }
}

TEST(BundleIcns, IsAnIconFamilyWhoseElementsFillTheFile) {
  const Bytes icns = read_icon("icon.icns");
  ASSERT_GT(icns.size(), 8u);
  EXPECT_EQ(std::string(icns.begin(), icns.begin() + 4), "icns");
  ASSERT_EQ(be32(icns, 4), icns.size());
  std::vector<std::string> types;
  std::size_t at = 8;
  while (at + 8 <= icns.size()) {
    const std::uint32_t length = be32(icns, at + 4);
    ASSERT_GE(length, 8u);
    types.emplace_back(icns.begin() + at, icns.begin() + at + 4);
    at += length;
  }
  EXPECT_EQ(at, icns.size()) << "the last element overruns the file";
  for (const char* wanted : {"is32", "il32", "it32", "ic08"})
    EXPECT_NE(std::find(types.begin(), types.end(), wanted), types.end()) << wanted;
}

// Decodes the 16 × 16 paletted first entry on its own terms: palette colours, AND mask for transparency, rows
// stored bottom-up.
Bytes decode_first_entry(const Bytes& ico) {
  const IcoEntry first = ico_directory(ico).at(0);
  const std::size_t palette = first.offset + 40;
  const std::size_t indices = palette + 256 * 4;
  const std::size_t mask = indices + 16 * 16;
  Bytes rgba;
  for (int y = 15; y >= 0; --y)
    for (int x = 0; x < 16; ++x) {
      const std::size_t quad = palette + 4 * ico.at(indices + 16 * y + x);
      const bool transparent = ico.at(mask + 4 * y + x / 8) & (0x80 >> (x % 8));
      rgba.insert(rgba.end(), {ico.at(quad + 2), ico.at(quad + 1), ico.at(quad),
                               static_cast<unsigned char>(transparent ? 0 : 255)});
    }
  return rgba;
}

TEST(WindowIcon, IsTheFirstImageOfTheIco) {
  const Bytes expected = decode_first_entry(read_icon("icon.ico"));
  const Bytes actual(quelo::host::kWindowIconRgba.begin(), quelo::host::kWindowIconRgba.end());
  ASSERT_EQ(actual.size(), 1024u);
  EXPECT_EQ(actual, expected);
}

TEST(WindowIcon, HasTransparentCornersAndAnOpaqueTile) {
  const auto& rgba = quelo::host::kWindowIconRgba;
  const auto alpha = [&](int x, int y) { return rgba[(y * 16 + x) * 4 + 3]; };
  // The tile's rounded corners must come through the AND mask; an opaque square would show a black frame.
  for (auto [x, y] : {std::pair{0, 0}, {15, 0}, {0, 15}, {15, 15}})
    EXPECT_EQ(alpha(x, y), 0) << x << "," << y;
  for (int x = 4; x < 12; ++x) EXPECT_EQ(alpha(x, 8), 255) << x;
}

// The 32 × 32 entry, a different rendering of the same drawing, seen through 2 × 2 blocks, must look like the
// window icon: a flipped or mirrored decode, or a wrong palette, would not.
TEST(WindowIcon, LooksLikeTheLargerRenderingOfTheSameIcon) {
  const Bytes ico = read_icon("icon.ico");
  const IcoEntry second = ico_directory(ico).at(1);
  ASSERT_EQ(second.side, 32u);
  ASSERT_EQ(second.bit_count, 32u);
  const auto bgra_at = [&](int x, int y) { return second.offset + 40 + ((31 - y) * 32 + x) * 4; };
  const auto& rgba = quelo::host::kWindowIconRgba;
  int compared = 0, unlike = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      if (rgba[(y * 16 + x) * 4 + 3] == 0) continue;
      for (int channel = 0; channel < 3; ++channel) {
        int sum = 0;
        for (auto [dx, dy] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}})
          sum += ico.at(bgra_at(2 * x + dx, 2 * y + dy) + 2 - channel);
        ++compared;
        if (std::abs(sum / 4 - rgba[(y * 16 + x) * 4 + channel]) > 60) ++unlike;
      }
    }
  ASSERT_GT(compared, 3 * 150);
  EXPECT_LT(unlike, compared / 10) << unlike << " of " << compared << " channels differ";
}

}  // namespace
