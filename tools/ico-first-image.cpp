// Build tool: decodes the first image of an ICO file (a bitmap entry of 16 × 16 pixels) to straight RGBA and
// writes it as a C++ source defining quelo::host::kWindowIconRgba, so the window icon needs no file at run
// time.
//
//   ico-first-image <icon.ico> <output.cpp>

#include <cstdint>
#include <expected>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kSide = 16;
using Bytes = std::vector<unsigned char>;

std::uint32_t read_le(const Bytes& bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= std::uint32_t{bytes[at + i]} << (8 * i);
  return value;
}

std::expected<Bytes, std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::expected<Bytes, std::string> first_image(const Bytes& ico) {
  if (ico.size() < 6 + 16 || read_le(ico, 0, 2) != 0 || read_le(ico, 2, 2) != 1 || read_le(ico, 4, 2) == 0)
    return std::unexpected("not an icon file");
  const std::uint32_t size = read_le(ico, 6 + 8, 4);
  const std::uint32_t offset = read_le(ico, 6 + 12, 4);
  if (std::uint64_t{offset} + size > ico.size())
    return std::unexpected("first image lies beyond the end of the file");
  return Bytes(ico.begin() + offset, ico.begin() + offset + size);
}

// An ICO bitmap is a BITMAPINFOHEADER, a palette for up to 8 bits per pixel, the colour rows and a 1-bit AND
// mask (1 = transparent), both bottom-up with rows padded to 32 bits.
std::expected<Bytes, std::string> decode_bitmap(const Bytes& dib) {
  if (dib.size() >= 8 && dib[0] == 0x89 && dib[1] == 'P' && dib[2] == 'N' && dib[3] == 'G')
    return std::unexpected("first image is stored as PNG; the window icon needs a bitmap");
  if (dib.size() < 40 || read_le(dib, 0, 4) < 40) return std::unexpected("first image has no bitmap header");
  const std::uint32_t header = read_le(dib, 0, 4);
  const std::uint32_t width = read_le(dib, 4, 4);
  const std::uint32_t height = read_le(dib, 8, 4) / 2;
  const std::uint32_t bits = read_le(dib, 14, 2);
  const std::uint32_t compression = read_le(dib, 16, 4);
  if (width != kSide || height != kSide)
    return std::unexpected("first image is " + std::to_string(width) + " x " + std::to_string(height) +
                           ", expected 16 x 16");
  if (compression != 0) return std::unexpected("first image is compressed");
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
    return std::unexpected("unsupported bit count " + std::to_string(bits));

  std::uint32_t colours = bits <= 8 ? read_le(dib, 32, 4) : 0;
  if (bits <= 8 && colours == 0) colours = 1u << bits;
  const std::size_t palette_at = header;
  const std::size_t pixels_at = palette_at + std::size_t{colours} * 4;
  const std::size_t stride = ((kSide * bits + 31) / 32) * 4;
  const std::size_t mask_at = pixels_at + stride * kSide;
  const std::size_t mask_stride = ((kSide + 31) / 32) * 4;
  if (mask_at + mask_stride * kSide > dib.size()) return std::unexpected("first image is truncated");

  Bytes rgba(kSide * kSide * 4);
  bool any_alpha = false;
  for (std::uint32_t y = 0; y < kSide; ++y) {
    const std::size_t row = pixels_at + (kSide - 1 - y) * stride;
    const std::size_t mask_row = mask_at + (kSide - 1 - y) * mask_stride;
    for (std::uint32_t x = 0; x < kSide; ++x) {
      unsigned char* out = &rgba[(y * kSide + x) * 4];
      const bool transparent = (dib[mask_row + x / 8] >> (7 - x % 8)) & 1;
      if (bits <= 8) {
        const std::size_t bit = std::size_t{x} * bits;
        const unsigned index = (dib[row + bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        if (index >= colours) return std::unexpected("pixel refers past the palette");
        const std::size_t quad = palette_at + index * 4;
        out[0] = dib[quad + 2], out[1] = dib[quad + 1], out[2] = dib[quad];
        out[3] = transparent ? 0 : 255;
      } else {
        const std::size_t at = row + std::size_t{x} * (bits / 8);
        out[0] = dib[at + 2], out[1] = dib[at + 1], out[2] = dib[at];
        out[3] = bits == 32 ? dib[at + 3] : (transparent ? 0 : 255);
        any_alpha = any_alpha || (bits == 32 && out[3] != 0);
      }
    }
  }
  // Older 32-bit icons leave the alpha bytes at zero and rely on the AND mask alone.
  if (bits == 32 && !any_alpha) {
    for (std::uint32_t y = 0; y < kSide; ++y)
      for (std::uint32_t x = 0; x < kSide; ++x) {
        const bool transparent = (dib[mask_at + (kSide - 1 - y) * mask_stride + x / 8] >> (7 - x % 8)) & 1;
        rgba[(y * kSide + x) * 4 + 3] = transparent ? 0 : 255;
      }
  }
  return rgba;
}

std::string as_source(const Bytes& rgba) {
  std::ostringstream out;
  out << "// Generated from icons/icon.ico at build time; do not edit.\n"
         "#include \"host/app/window_icon.h\"\n\n"
         "namespace quelo::host {\n\n"
         "const std::array<unsigned char, kWindowIconSide * kWindowIconSide * 4> kWindowIconRgba = {\n";
  for (std::size_t i = 0; i < rgba.size(); ++i)
    out << (i % 16 == 0 ? "    " : "") << static_cast<unsigned>(rgba[i]) << (i % 16 == 15 ? ",\n" : ", ");
  out << "};\n\n}  // namespace quelo::host\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: ico-first-image <icon.ico> <output.cpp>\n";
    return 2;
  }
  // g++ 12's std::expected has no and_then yet, hence the explicit steps.
  const auto fail = [&](const std::string& error) {
    std::cerr << "ico-first-image: " << argv[1] << ": " << error << "\n";
    return 1;
  };
  const auto ico = read_file(argv[1]);
  if (!ico) return fail(ico.error());
  const auto image = first_image(*ico);
  if (!image) return fail(image.error());
  const auto rgba = decode_bitmap(*image);
  if (!rgba) return fail(rgba.error());
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << as_source(*rgba);
  if (!out.flush()) {
    std::cerr << "ico-first-image: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
