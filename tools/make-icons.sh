#!/usr/bin/env bash
# Regenerates the bundle icons from icons/quelo.svg. A developer step: the outputs are committed, the build only
# reads them. Needs rsvg-convert (librsvg2-bin), ImageMagick's convert, png2icns (icnsutils) and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
source_svg=icons/quelo.svg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for size in 16 32 48 64 128 256 512; do
  rsvg-convert --width "$size" --height "$size" --keep-aspect-ratio "$source_svg" -o "$work/$size.png"
  convert "$work/$size.png" -depth 8 "RGBA:$work/$size.rgba"
done

# Plain RGBA PNGs without time stamps, so regenerating an unchanged icon leaves the files unchanged.
strip_png() { convert "$1" -strip -define png:color-type=6 -define png:bit-depth=8 "$2"; }
strip_png "$work/32.png" icons/32x32.png
strip_png "$work/128.png" icons/128x128.png
strip_png "$work/256.png" icons/128x128@2x.png

png2icns icons/icon.icns "$work/16.png" "$work/32.png" "$work/48.png" "$work/128.png" "$work/256.png" \
  "$work/512.png" >/dev/null

# ImageMagick stores the 256 × 256 image as PNG and cannot write a paletted 16 × 16 entry, so the ICO is written
# here: 16 × 16 at 8 bits per pixel (palette + AND mask), then 32, 48, 64, 128 and 256 at 32 bits, all as BMP.
python3 - "$work" icons/icon.ico <<'PY'
import struct, sys

work, out = sys.argv[1], sys.argv[2]

def pixels(size):
    data = open(f"{work}/{size}.rgba", "rb").read()
    assert len(data) == size * size * 4
    return [tuple(data[i:i + 4]) for i in range(0, len(data), 4)]

def and_mask(size, opaque):
    # One bit per pixel, 1 = transparent; rows bottom-up, each padded to 32 bits.
    stride = ((size + 31) // 32) * 4
    rows = []
    for y in reversed(range(size)):
        row = bytearray(stride)
        for x in range(size):
            if not opaque(y * size + x):
                row[x // 8] |= 0x80 >> (x % 8)
        rows.append(bytes(row))
    return b"".join(rows)

def info_header(size, bit_count, colours_used=0):
    # The height counts the colour bitmap and the AND mask together.
    return struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bit_count, 0, 0, 0, 0, colours_used, 0)

def paletted_entry(size):
    px = pixels(size)
    opaque = lambda i: px[i][3] >= 128
    # 256 pixels can hold at most 256 colours, so the palette is exact and needs no quantising.
    palette = sorted({p[:3] for i, p in enumerate(px) if opaque(i)})
    if not palette or palette[0] != (0, 0, 0):
        palette.insert(0, (0, 0, 0))
    assert len(palette) <= 256
    index = {c: n for n, c in enumerate(palette)}
    stride = ((size + 3) // 4) * 4
    rows = []
    for y in reversed(range(size)):
        row = bytearray(stride)
        for x in range(size):
            p = px[y * size + x]
            row[x] = index[p[:3]] if opaque(y * size + x) else 0
        rows.append(bytes(row))
    quads = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in palette)
    quads += b"\0" * (4 * (256 - len(palette)))
    return info_header(size, 8, 256) + quads + b"".join(rows) + and_mask(size, opaque), 8

def true_colour_entry(size):
    px = pixels(size)
    rows = [b"".join(struct.pack("BBBB", b, g, r, a) for r, g, b, a in px[y * size:(y + 1) * size])
            for y in reversed(range(size))]
    return info_header(size, 32) + b"".join(rows) + and_mask(size, lambda i: px[i][3] >= 128), 32

entries = [(16, *paletted_entry(16))] + [(s, *true_colour_entry(s)) for s in (32, 48, 64, 128, 256)]
header = struct.pack("<HHH", 0, 1, len(entries))
offset = 6 + 16 * len(entries)
directory, images = b"", b""
for size, image, bits in entries:
    side = size if size < 256 else 0
    directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, bits, len(image), offset + len(images))
    images += image
open(out, "wb").write(header + directory + images)
PY
echo "icons written: 32x32.png 128x128.png 128x128@2x.png icon.icns icon.ico"
