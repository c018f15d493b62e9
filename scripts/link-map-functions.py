#!/usr/bin/env python3
"""Every function's place in a DLL linked by GNU ld: its link map gives each object file's code sections'
addresses, the object's symbol table each function's offset in them. Prints "<va> <size> <key>" lines,
the key (object file, section, function) the same in two builds of the same sources.
Usage: link-map-functions.py OBJDUMP MAP OBJECT_FOLDER"""
import re
import subprocess
import sys
from pathlib import Path

objdump, map_path, folder = sys.argv[1], Path(sys.argv[2]), str(Path(sys.argv[3]).resolve())

placed = {}  # (object, section) -> (va, size)
pending = None
for line in map_path.read_text(errors="replace").splitlines():
    head = re.match(r"^ (\.text\S*)\s*$", line)
    if head:
        pending = head.group(1)
        continue
    whole = re.match(r"^ (\.text\S*)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+\.o)$", line)
    name = whole and (whole.group(1) or pending)
    pending = None
    if name and whole.group(4).startswith(folder) and int(whole.group(3), 16) > 0:
        placed[(whole.group(4), name)] = (int(whole.group(2), 16), int(whole.group(3), 16))

for obj in sorted({o for o, _ in placed}):
    headers = subprocess.run([objdump, "-h", obj], capture_output=True, text=True, check=True).stdout
    section_names = {int(m.group(1)) + 1: m.group(2)
                     for m in re.finditer(r"^\s+(\d+) (\S+)\s+[0-9a-f]+", headers, re.M)}
    symbols = subprocess.run([objdump, "-t", obj], capture_output=True, text=True, check=True).stdout
    functions = {}
    for m in re.finditer(r"\(sec\s+(\d+)\)\(fl 0x[0-9a-f]+\)\(ty\s+20\)\(scl\s+\d+\) \(nx \d\) 0x([0-9a-f]+) (\S+)",
                         symbols):
        section = section_names.get(int(m.group(1)))
        if (obj, section) in placed:
            functions.setdefault(section, []).append((int(m.group(2), 16), m.group(3)))
    for section, starts in functions.items():
        va, size = placed[(obj, section)]
        starts.sort()
        for i, (offset, function) in enumerate(starts):
            end = starts[i + 1][0] if i + 1 < len(starts) else size
            print(f"{va + offset:#x} {end - offset:#x} {Path(obj).name}:{section}:{function}")
