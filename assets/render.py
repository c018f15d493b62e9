#!/usr/bin/env python3
"""Renders the window's pictures and the program icon from the SVG sources in assets/src.

Needs rsvg-convert (Debian: librsvg2-bin) and Pillow (Debian: python3-pil). The build uses the
committed PNG and ICO files only; run this after changing a source:

    python3 assets/render.py            # writes assets/*.png and assets/Project1.ico
    python3 assets/render.py --preview DIR   # also writes 4x enlargements on the button face to DIR
"""

import argparse
import io
import pathlib
import struct
import subprocess
import sys

from PIL import Image

ASSETS = pathlib.Path(__file__).resolve().parent
SOURCES = ASSETS / "src"
BUTTON_FACE = (240, 240, 240, 255)

PICTURES = [
    ("image1_backup", 48, 47),
    ("image2_tick", 168, 160),
    ("image3_cross", 172, 174),
    ("image4_delete", 48, 48),
    ("image5_restore", 48, 48),
    ("image6_delete_all", 48, 38),
]

# The icon: the 256-colour image the window shows, then true-colour sizes for the taskbar and Alt+Tab.
ICON_SOURCE = "fox"
ICON_PALETTE_SIZE = (32, 31)
ICON_TRUE_COLOUR_SIZES = [(16, 16), (48, 48)]


def render_svg(name, width, height):
    """The SVG rendered at exactly width x height as straight RGBA."""
    png = subprocess.run(
        ["rsvg-convert", "--width", str(width), "--height", str(height), str(SOURCES / f"{name}.svg")],
        check=True,
        capture_output=True,
    ).stdout
    image = Image.open(io.BytesIO(png)).convert("RGBA")
    if image.size != (width, height):
        sys.exit(f"{name}.svg rendered at {image.size}, expected {(width, height)}")
    # Fully transparent pixels carry no colour, so the files stay small and deterministic.
    pixels = [(0, 0, 0, 0) if a == 0 else (r, g, b, a) for r, g, b, a in image.getdata()]
    image.putdata(pixels)
    return image


def save_png(image, path):
    # Pillow writes RGBA as 8 bits per channel, colour type 6, never interlaced.
    image.save(path, format="PNG", optimize=True)


def and_mask(image, threshold):
    """The icon's 1-bit mask, bottom row first: a set bit is a transparent pixel."""
    width, height = image.size
    row_bytes = ((width + 31) // 32) * 4
    alpha = image.getchannel("A").load()
    rows = []
    for y in reversed(range(height)):
        row = bytearray(row_bytes)
        for x in range(width):
            if alpha[x, y] < threshold:
                row[x // 8] |= 0x80 >> (x % 8)
        rows.append(bytes(row))
    return b"".join(rows)


def bitmap_header(width, height, bits, image_size, colours):
    # The height counts the colour bitmap and the mask together, as icon resources require.
    return struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, bits, 0, image_size, 0, 0, colours, 0)


def palette_entry(image):
    """A 256-colour icon image: opaque where alpha >= 128, colours quantised without the transparent ones."""
    width, height = image.size
    opaque = Image.new("RGB", image.size, (0, 0, 0))
    opaque.paste(image.convert("RGB"), mask=image.getchannel("A").point(lambda a: 255 if a >= 128 else 0))
    # Index 0 stays black for the masked-out pixels; the picture gets the other 255 entries.
    quantised = opaque.quantize(colors=255, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
    palette = quantised.getpalette()[: 255 * 3]
    palette += [0] * (255 * 3 - len(palette))
    alpha = image.getchannel("A").load()
    indices = quantised.load()
    row_bytes = ((width + 3) // 4) * 4
    xor = bytearray()
    for y in reversed(range(height)):
        row = bytearray(row_bytes)
        for x in range(width):
            row[x] = 0 if alpha[x, y] < 128 else indices[x, y] + 1
        xor += row
    colour_table = struct.pack("<4B", 0, 0, 0, 0)
    for i in range(255):
        r, g, b = palette[i * 3 : i * 3 + 3]
        colour_table += struct.pack("<4B", b, g, r, 0)
    mask = and_mask(image, 128)
    return bitmap_header(width, height, 8, len(xor) + len(mask), 256) + colour_table + bytes(xor) + mask, 8


def true_colour_entry(image):
    """A 32-bit icon image with its alpha channel; the mask marks the fully transparent pixels."""
    width, height = image.size
    pixels = image.load()
    xor = bytearray()
    for y in reversed(range(height)):
        for x in range(width):
            r, g, b, a = pixels[x, y]
            xor += bytes((b, g, r, a))
    mask = and_mask(image, 1)
    return bitmap_header(width, height, 32, len(xor) + len(mask), 0) + bytes(xor) + mask, 32


def write_icon(path):
    entries = [(ICON_PALETTE_SIZE, palette_entry(render_svg(ICON_SOURCE, *ICON_PALETTE_SIZE)))]
    for size in ICON_TRUE_COLOUR_SIZES:
        entries.append((size, true_colour_entry(render_svg(ICON_SOURCE, *size))))
    directory = struct.pack("<HHH", 0, 1, len(entries))
    offset = len(directory) + 16 * len(entries)
    images = b""
    for (width, height), (data, bits) in entries:
        colour_count = 0  # 0 stands for 256 or more colours
        directory += struct.pack("<BBBBHHII", width % 256, height % 256, colour_count, 0, 1, bits, len(data), offset)
        offset += len(data)
        images += data
    path.write_bytes(directory + images)


def write_preview(image, path, scale=4):
    """The picture on the button face, enlarged without smoothing, to judge edges and fringes."""
    backdrop = Image.new("RGBA", image.size, BUTTON_FACE)
    backdrop.alpha_composite(image)
    backdrop.resize((image.width * scale, image.height * scale), Image.Resampling.NEAREST).save(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--preview", type=pathlib.Path, help="folder for enlarged previews")
    args = parser.parse_args()
    if args.preview:
        args.preview.mkdir(parents=True, exist_ok=True)
    for name, width, height in PICTURES:
        image = render_svg(name, width, height)
        save_png(image, ASSETS / f"{name}.png")
        if args.preview:
            write_preview(image, args.preview / f"{name}.png", 4 if width < 100 else 2)
    write_icon(ASSETS / "Project1.ico")
    if args.preview:
        icon = Image.open(ASSETS / "Project1.ico")
        for size in icon.info.get("sizes", []):
            icon.size = size
            write_preview(icon.copy().convert("RGBA"), args.preview / f"icon_{size[0]}x{size[1]}.png", 8)


if __name__ == "__main__":
    main()
