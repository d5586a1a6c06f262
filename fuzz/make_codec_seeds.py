#!/usr/bin/env python3
"""Writes the generated seeds of the codec targets (fuzz_deflate, fuzz_jpeg,
fuzz_zstd, fuzz_lzma, fuzz_webp) into fuzz/corpus/<target>/.

Small grey and RGB pictures are turned into TIFF files of each compression by
libtiff's tiffcp (with and without the predictor, JPEG as YCbCr and as RGB,
lossy and lossless WebP); each seed is one strip behind the control bytes
fuzz_codec.cpp reads, with the JPEGTables for JPEG.

Usage: fuzz/make_codec_seeds.py [CORPUS_DIR]   (default: the corpus/ beside this script)
"""
import os
import struct
import sys
import tempfile

from make_seeds import HERE, pgm, ppm, run

TARGETS = {8: "fuzz_deflate", 32946: "fuzz_deflate", 7: "fuzz_jpeg", 50000: "fuzz_zstd",
           34925: "fuzz_lzma", 50001: "fuzz_webp"}
OPTIONS = [("zip", ["-c", "zip"]), ("zip-pred", ["-c", "zip:2"]), ("jpeg", ["-c", "jpeg"]),
           ("jpeg-rgb", ["-c", "jpeg:r"]), ("zstd", ["-c", "zstd"]), ("lzma", ["-c", "lzma"]),
           ("webp", ["-c", "webp"]), ("webp-lossless", ["-c", "webp:p100"])]


def first_ifd(data):
    """({tag: (type, count, value bytes)}) of the first directory."""
    bo = "<" if data[:2] == b"II" else ">"
    ifd = struct.unpack(bo + "I", data[4:8])[0]
    n = struct.unpack(bo + "H", data[ifd:ifd + 2])[0]
    sizes = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 7: 1}
    tags = {}
    for i in range(n):
        e = data[ifd + 2 + 12 * i: ifd + 14 + 12 * i]
        tag, typ, count = struct.unpack(bo + "HHI", e[:8])
        if typ not in sizes:
            continue
        size = sizes[typ] * count
        raw = e[8:8 + size] if size <= 4 else data[struct.unpack(bo + "I", e[8:12])[0]:][:size]
        tags[tag] = (typ, count, raw, bo)
    return tags


def values(tags, tag, default=None):
    if tag not in tags:
        return default
    typ, count, raw, bo = tags[tag]
    fmt = {1: "B", 3: "H", 4: "I", 7: "B"}[typ]
    return list(struct.unpack(bo + fmt * count, raw))


def seed(data):
    tags = first_ifd(data)
    comp = values(tags, 259)[0]
    w = values(tags, 256)[0]
    rows = min(values(tags, 278, [values(tags, 257)[0]])[0], values(tags, 257)[0])
    spp = values(tags, 277, [1])[0]
    photo = values(tags, 262, [1])[0]
    offset, count = values(tags, 273)[0], values(tags, 279)[0]
    strip = data[offset:offset + count]
    flags = {1: 0, 3: 1, 4: 2, 2: 3}[spp] | (4 if photo == 6 else 0)
    head = bytes([w - 1, rows - 1, rows - 1, flags])
    if comp == 7:
        tables = tags[347][2] if 347 in tags else b""
        head += struct.pack("<H", len(tables)) + tables
    return TARGETS[comp], head + strip


def main():
    corpus = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "corpus")
    out = {}
    with tempfile.TemporaryDirectory() as tmp:
        sources = {
            "grey": pgm(48, 40, lambda x, y: x * 5 + y * 3 + ((x // 6 + y // 6) % 2) * 40),
            "rgb": ppm(40, 32, lambda x, y: (x * 6, y * 7, (x ^ y) * 4)),
        }
        for name, pnm in sources.items():
            src = os.path.join(tmp, name + ".pnm")
            with open(src, "wb") as f:
                f.write(pnm)
            base = os.path.join(tmp, name + ".tif")
            run("ppm2tiff", src, base)
            for label, opts in OPTIONS:
                if label.startswith("webp") and name == "grey":
                    continue
                for order in ("", "-B"):
                    dst = os.path.join(tmp, "%s-%s%s.tif" % (name, label, order))
                    run("tiffcp", *opts, *([order] if order else []), "-r", "16", base, dst)
                    with open(dst, "rb") as f:
                        target, data = seed(f.read())
                    out.setdefault(target, {})["gen-%s-%s%s.seed" % (name, label, order.lower())] = data
    for target, seeds in sorted(out.items()):
        d = os.path.join(corpus, target)
        os.makedirs(d, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)
        print("%s: %d generated seeds" % (target, len(seeds)))


if __name__ == "__main__":
    main()
