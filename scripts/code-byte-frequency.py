#!/usr/bin/env python3
"""Prints how often each byte value occurs in x86 code, as the C++ table of src/core/port/CodeByteFrequency.cpp.

Counts every byte of the code sections (IMAGE_SCN_CNT_CODE) of the PE DLLs in the given folders, default
Wine's own 32-bit and 64-bit builds. Each folder's counts are scaled to occurrences per million bytes of code,
and the folders are averaged with equal weight, so that neither set counts more for being larger.
  scripts/code-byte-frequency.py [folder...]
"""
import struct
import sys
from pathlib import Path

DEFAULT_FOLDERS = ["/usr/lib/i386-linux-gnu/wine/i386-windows", "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"]
IMAGE_SCN_CNT_CODE = 0x20


def code_sections(data):
    """The raw bytes of each code section of a PE image, or nothing when it is none."""
    if len(data) < 0x40 or data[:2] != b"MZ":
        return
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if pe + 24 > len(data) or data[pe:pe + 4] != b"PE\0\0":
        return
    sections, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optional_size
    for index in range(sections):
        at = table + index * 40
        if at + 40 > len(data):
            return
        virtual_size, _, raw_size, raw_at = struct.unpack_from("<IIII", data, at + 8)
        characteristics = struct.unpack_from("<I", data, at + 36)[0]
        if characteristics & IMAGE_SCN_CNT_CODE:
            # The file's padding past the section's own size is zeros the code never holds.
            size = min(raw_size, virtual_size) if virtual_size else raw_size
            yield data[raw_at:raw_at + size]


def counts_of(folder):
    counts, files = [0] * 256, 0
    for path in sorted(Path(folder).glob("*.dll")):
        data = path.read_bytes()
        found = False
        for code in code_sections(data):
            found = True
            for value, count in enumerate(bytes_histogram(code)):
                counts[value] += count
        files += found
    return counts, files


def bytes_histogram(code):
    histogram = [0] * 256
    for value in range(256):
        histogram[value] = code.count(value)
    return histogram


def main():
    folders = sys.argv[1:] or DEFAULT_FOLDERS
    per_million = [0.0] * 256
    for folder in folders:
        counts, files = counts_of(folder)
        total = sum(counts)
        if total == 0:
            sys.exit(f"no code sections in {folder}")
        print(f"// {folder}: {files} DLLs, {total:,} bytes of code", file=sys.stderr)
        for value in range(256):
            per_million[value] += counts[value] * 1e6 / total / len(folders)
    # At least 1, so that a byte never seen still ranks as rare, not as absent.
    table = [max(1, round(value)) for value in per_million]
    for row in range(0, 256, 16):
        print("    " + " ".join(f"{count}," for count in table[row:row + 16]))


if __name__ == "__main__":
    main()
