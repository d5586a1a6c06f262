#!/usr/bin/env python3
"""Rewrites a classic TIFF file with its first directory (and the values it
points to) at the front and the strips after it, so that cutting the file
short cuts the strips (or tiles) and keeps the directory (libtiff writes directories
last). Used by tests/memcheck.sh.

    tiff_dir_first.py IN OUT [KEEP]   KEEP: the part of the last strip (or tile) kept (0..1)
"""
import struct
import sys

SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8}
STRIP_OFFSETS = 273
STRIP_BYTE_COUNTS = 279
TILE_OFFSETS = 324
TILE_BYTE_COUNTS = 325


def main():
    src, dst = sys.argv[1], sys.argv[2]
    keep = float(sys.argv[3]) if len(sys.argv) > 3 else 1.0
    data = open(src, 'rb').read()
    order = '<' if data[:2] == b'II' else '>'
    (first,) = struct.unpack(order + 'I', data[4:8])
    (count,) = struct.unpack(order + 'H', data[first:first + 2])
    entries = []
    for i in range(count):
        at = first + 2 + 12 * i
        tag, typ, n = struct.unpack(order + 'HHI', data[at:at + 8])
        entries.append((tag, typ, n, data[at + 8:at + 12]))
    ifd_bytes = 2 + 12 * count + 4
    values_at = 8 + ifd_bytes
    values = b''
    out_entries = []
    last = {}
    # Everything after the header moves back by `shift` once the front block
    # (directory and values) is known; first find its size.
    out_of_line = sum(SIZES.get(typ, 1) * n for _, typ, n, _ in entries if SIZES.get(typ, 1) * n > 4)
    shift = ifd_bytes + out_of_line + (out_of_line & 1)
    for tag, typ, n, field in entries:
        raw_tag = struct.pack(order + 'HHI', tag, typ, n)
        size = SIZES.get(typ, 1) * n
        if size > 4:
            (offset,) = struct.unpack(order + 'I', field)
            raw = data[offset:offset + size]
        else:
            raw = field[:size]
        if tag in (STRIP_OFFSETS, STRIP_BYTE_COUNTS, TILE_OFFSETS, TILE_BYTE_COUNTS):
            fmt = order + ('H' if typ == 3 else 'I') * n
            found = struct.unpack(fmt, raw)
            tag = {TILE_OFFSETS: STRIP_OFFSETS, TILE_BYTE_COUNTS: STRIP_BYTE_COUNTS}.get(tag, tag)
            last[tag] = found[-1]
            if tag == STRIP_OFFSETS:
                raw = struct.pack(fmt, *[v + shift for v in found])
        if size > 4:
            field = struct.pack(order + 'I', values_at + len(values))
            values += raw
        else:
            field = raw + field[size:]
        out_entries.append(raw_tag + field)
    if len(values) & 1:
        values += b'\0'
    front = struct.pack(order + 'H', count) + b''.join(out_entries) + struct.pack(order + 'I', 0) + values
    assert len(front) == shift
    body = data[8:first]  # the strips, without the old directory after them
    if keep < 1.0:
        # Up to the part kept of the last strip.
        body = body[:last[STRIP_OFFSETS] - 8 + int(last[STRIP_BYTE_COUNTS] * keep)]
    header = data[:4] + struct.pack(order + 'I', 8)
    open(dst, 'wb').write(header + front + body)


if __name__ == '__main__':
    main()
