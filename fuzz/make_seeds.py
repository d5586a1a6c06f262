#!/usr/bin/env python3
"""Writes the generated seeds of the fuzz targets into fuzz/corpus/<target>/.

Small test pictures (a grey ramp, an RGB pattern, a bilevel page with text-like
strokes) are written as PNM files and turned into TIFF files of every
compression the filter reads with libtiff's own tools (ppm2tiff, tiffcp), in
both byte orders, both fill orders, one strip and several (the library codecs
in strips of 16 rows). From those:
  fuzz_stream    every file, plus a few as wrapper files (type 1504), and the layouts the
                 row conversion draws (separate planes, 16 bits, CMYK, CIELab, alpha,
                 subsampled YCbCr, "gen-conv-*");
  fuzz_resume    files with a save point and a restore point in front;
  fuzz_tiles     the pictures tiled by tiffcp, with a save point in front;
  fuzz_packbits, fuzz_lzw, fuzz_ccitt
                 the strips of the matching files behind the control bytes
                 each target reads (see the comment at the top of its source).
The files copied from the shared corpus into fuzz/corpus/fuzz_stream/ are
kept as they are; this script only adds files whose names start with "gen-".

Usage: fuzz/make_seeds.py [CORPUS_DIR]   (default: the corpus/ beside this script)
"""
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def pgm(w, h, f):
    return b"P5 %d %d 255\n" % (w, h) + bytes(f(x, y) & 255 for y in range(h) for x in range(w))


def ppm(w, h, f):
    out = bytearray(b"P6 %d %d 255\n" % (w, h))
    for y in range(h):
        for x in range(w):
            out += bytes(v & 255 for v in f(x, y))
    return bytes(out)


def pbm(w, h, black):
    out = bytearray(b"P4 %d %d\n" % (w, h))
    for y in range(h):
        row = bytearray((w + 7) // 8)
        for x in range(w):
            if black(x, y):
                row[x // 8] |= 0x80 >> (x % 8)
        out += row
    return bytes(out)


def page(x, y):
    # Strokes that look like lines of text, a frame and a halftone patch.
    if x < 2 or y < 2 or x > 196 or y > 58:
        return True
    if 10 <= y < 16 and (x // 3) % 4 != 0 and x < 150:
        return True
    if 24 <= y < 30 and ((x * 7) // 5) % 6 < 3 and 20 < x < 180:
        return True
    if 38 <= y < 54 and 120 <= x < 170:
        return (x + y) % 2 == 0
    return False


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_tiffs(tmp):
    """Returns {name: bytes} of generated TIFF files."""
    srcs = {
        "grey": ("pgm", pgm(37, 23, lambda x, y: x * 7 + y * 3 + (x * y) % 11)),
        "rgb": ("ppm", ppm(19, 13, lambda x, y: (x * 13, y * 19, (x ^ y) * 9))),
        "page": ("pbm", pbm(199, 61, page)),
    }
    files = {}
    for name, (ext, data) in srcs.items():
        p = os.path.join(tmp, name + "." + ext)
        with open(p, "wb") as f:
            f.write(data)
        base = os.path.join(tmp, name + ".tif")
        run("ppm2tiff", "-c", "none", p, base)
        variants = [("none", ["-c", "none"]), ("packbits", ["-c", "packbits"]), ("lzw", ["-c", "lzw"])]
        if name != "page":
            variants.append(("lzw-pred", ["-c", "lzw:2"]))
        else:
            variants += [("g3-1d", ["-c", "g3:1d"]), ("g3-1d-fill", ["-c", "g3:1d:fill"]),
                         ("g3-2d", ["-c", "g3:2d"]), ("g3-2d-fill", ["-c", "g3:2d:fill"]),
                         ("g4", ["-c", "g4"])]
        for vname, opts in variants:
            for order, oopt in (("ii", "-L"), ("mm", "-B")):
                for strips, ropt in (("1s", ["-r", "10000"]), ("ns", ["-r", "5"])):
                    out = os.path.join(tmp, "%s-%s-%s-%s.tif" % (name, vname, order, strips))
                    run("tiffcp", oopt, *opts, *ropt, base, out)
                    with open(out, "rb") as f:
                        files["gen-%s-%s-%s-%s.tif" % (name, vname, order, strips)] = f.read()
            if name == "page" or vname in ("packbits", "lzw"):
                out = os.path.join(tmp, "%s-%s-lsb.tif" % (name, vname))
                run("tiffcp", "-f", "lsb2msb", *opts, "-r", "7", base, out)
                with open(out, "rb") as f:
                    files["gen-%s-%s-lsb.tif" % (name, vname)] = f.read()
    # The library codecs, in strips of 16 rows (JPEG's YCbCr blocks need
    # whole multiples of 16).
    codecs = [("zip", ["-c", "zip"]), ("zip-pred", ["-c", "zip:2"]), ("zstd", ["-c", "zstd"]),
              ("lzma", ["-c", "lzma"]), ("jpeg", ["-c", "jpeg"])]
    for name in ("grey", "rgb"):
        base = os.path.join(tmp, name + ".tif")
        for vname, opts in codecs + ([("jpeg-rgb", ["-c", "jpeg:r"]), ("webp", ["-c", "webp"])] if name == "rgb" else []):
            for order, oopt in (("ii", "-L"), ("mm", "-B")):
                out = os.path.join(tmp, "%s-%s-%s.tif" % (name, vname, order))
                run("tiffcp", oopt, *opts, "-r", "16", base, out)
                with open(out, "rb") as f:
                    files["gen-%s-%s-%s.tif" % (name, vname, order)] = f.read()
    # Several pages in one file.
    out = os.path.join(tmp, "multi.tif")
    run("tiffcp", "-c", "lzw",
        os.path.join(tmp, "grey.tif"), os.path.join(tmp, "rgb.tif"), os.path.join(tmp, "page.tif"), out)
    with open(out, "rb") as f:
        files["gen-multipage-lzw.tif"] = f.read()
    files.update(converted_tiffs(tmp))
    return files


def ycbcr_tiff(w, h, sub_h, sub_v, rows_per_strip):
    """Uncompressed YCbCr in blocks of sub_h x sub_v luma samples, then Cb and Cr (libtiff's tools
    write subsampled YCbCr only with JPEG)."""
    blocks = (w + sub_h - 1) // sub_h
    unit = blocks * (sub_h * sub_v + 2)
    strips, offsets, counts, at = [], [], [], 8
    for top in range(0, h, rows_per_strip):
        rows = min(rows_per_strip, h - top)
        data = bytes((i * 37 + top * 11 + (i * i) % 7) & 255 for i in range((rows + sub_v - 1) // sub_v * unit))
        strips.append(data)
        offsets.append(at)
        counts.append(len(data))
        at += len(data)
    entries = [(256, 3, [w]), (257, 3, [h]), (258, 3, [8, 8, 8]), (259, 3, [1]), (262, 3, [6]),
               (273, 4, offsets), (277, 3, [3]), (278, 3, [rows_per_strip]), (279, 4, counts),
               (284, 3, [1]), (530, 3, [sub_h, sub_v])]
    ifd = at
    extra = ifd + 2 + 12 * len(entries) + 4
    head, tail = bytearray(), bytearray()
    for tag, typ, values in entries:
        raw = b"".join(struct.pack("<H" if typ == 3 else "<I", v) for v in values)
        if len(raw) <= 4:
            head += struct.pack("<HHI", tag, typ, len(values)) + raw.ljust(4, b"\0")
        else:
            head += struct.pack("<HHII", tag, typ, len(values), extra + len(tail))
            tail += raw
    return (b"II*\0" + struct.pack("<I", ifd) + b"".join(strips) + struct.pack("<H", len(entries)) + head +
            b"\0\0\0\0" + tail)


def converted_tiffs(tmp):
    """Layouts the filter converts: separate planes, 16 bits, CMYK, CIELab, alpha, subsampled YCbCr."""
    files = {}
    rgb, grey = os.path.join(tmp, "rgb.ppm"), os.path.join(tmp, "grey.pgm")
    base = os.path.join(tmp, "rgb.tif")
    for name, args in (("rgb-separate-none", ["tiffcp", "-p", "separate", "-r", "5", base]),
                       ("rgb-separate-lzw", ["tiffcp", "-p", "separate", "-c", "lzw", "-r", "5", base]),
                       ("grey16-lzw-mm", ["convert", grey, "-depth", "16", "-endian", "MSB", "-compress", "lzw"]),
                       ("rgb16-none", ["convert", rgb, "-depth", "16", "-compress", "none"]),
                       ("cmyk-none", ["convert", rgb, "-colorspace", "CMYK", "-compress", "none"]),
                       ("lab-none", ["convert", rgb, "-colorspace", "Lab", "-compress", "none"]),
                       ("rgba16-none", ["convert", rgb, "-alpha", "set", "-channel", "A", "-fx", "i/w",
                                        "-depth", "16", "-compress", "none"])):
        out = os.path.join(tmp, name + ".tif")
        try:
            run(*args, out)
        except (OSError, subprocess.CalledProcessError):
            print("skipped %s: %s not usable" % (name, args[0]))
            continue
        with open(out, "rb") as f:
            files["gen-conv-%s.tif" % name] = f.read()
    files["gen-conv-ycbcr22-none.tif"] = ycbcr_tiff(21, 13, 2, 2, 4)
    files["gen-conv-ycbcr41-none.tif"] = ycbcr_tiff(19, 9, 4, 1, 3)
    return files


def make_tiled(tmp):
    """Returns {name: bytes} of tiled files for fuzz_tiles: the same pictures
    tiled by tiffcp with tile sizes that do not divide them."""
    files = {}
    for name in ("grey", "rgb", "page"):
        base = os.path.join(tmp, name + ".tif")
        comps = [("none", "none"), ("packbits", "packbits"), ("lzw", "lzw")]
        if name != "page":
            comps.append(("lzw-pred", "lzw:2"))
        for cname, copt in comps:
            for order, oopt in (("ii", "-L"), ("mm", "-B")):
                for w, l in ((16, 16), (32, 48)):
                    key = "gen-tiled-%s-%s-%s-%dx%d.tif" % (name, cname, order, w, l)
                    out = os.path.join(tmp, key)
                    run("tiffcp", oopt, "-c", copt, "-t", "-w", str(w), "-l", str(l), base, out)
                    with open(out, "rb") as f:
                        files[key] = f.read()
    out = os.path.join(tmp, "tiled-multi.tif")
    run("tiffcp", "-c", "lzw", "-t", "-w", "16", "-l", "32",
        os.path.join(tmp, "grey.tif"), os.path.join(tmp, "rgb.tif"), out)
    with open(out, "rb") as f:
        files["gen-tiled-multipage-lzw.tif"] = f.read()
    files.update(make_tiled_converted(tmp))
    return files


def make_tiled_converted(tmp):
    """Converted layouts in tiles: separate planes (a band per plane) and
    16-bit samples with the predictor, from the files converted_tiffs made."""
    files = {}
    cases = (("rgb-separate-none-ii-16x16", "rgb.tif", ["-L", "-p", "separate", "-c", "none", "-w", "16", "-l", "16"]),
             ("rgb-separate-lzw-pred-mm-16x32", "rgb.tif", ["-B", "-p", "separate", "-c", "lzw:2", "-w", "16", "-l", "32"]),
             ("rgb-separate-zip-pred-ii-32x16", "rgb.tif", ["-L", "-p", "separate", "-c", "zip:2", "-w", "32", "-l", "16"]),
             ("grey16-zip-pred-mm-16x16", "grey16-lzw-mm.tif", ["-B", "-c", "zip:2", "-w", "16", "-l", "16"]),
             ("rgb16-lzw-pred-ii-16x16", "rgb16-none.tif", ["-L", "-c", "lzw:2", "-w", "16", "-l", "16"]))
    for name, src, opts in cases:
        base = os.path.join(tmp, src)
        if not os.path.exists(base):
            continue
        out = os.path.join(tmp, "tiled-" + name + ".tif")
        try:
            run("tiffcp", "-t", *opts, base, out)
        except (OSError, subprocess.CalledProcessError):
            print("skipped tiled %s" % name)
            continue
        with open(out, "rb") as f:
            files["gen-tiled-%s.tif" % name] = f.read()
    return files


def parse_first_ifd(data):
    """(tags {tag: [values]}, strips [bytes]) of the first directory."""
    bo = "<" if data[:2] == b"II" else ">"
    ifd = struct.unpack(bo + "I", data[4:8])[0]
    n = struct.unpack(bo + "H", data[ifd:ifd + 2])[0]
    sizes = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8}
    fmt = {1: "B", 2: "B", 3: "H", 4: "I"}
    tags = {}
    for i in range(n):
        e = data[ifd + 2 + 12 * i: ifd + 14 + 12 * i]
        tag, typ, count = struct.unpack(bo + "HHI", e[:8])
        if typ not in fmt:
            continue
        size = sizes[typ] * count
        raw = e[8:8 + size] if size <= 4 else data[struct.unpack(bo + "I", e[8:12])[0]:][:size]
        tags[tag] = list(struct.unpack(bo + fmt[typ] * count, raw))
    strips = [data[o:o + c] for o, c in zip(tags[273], tags[279])]
    return tags, strips


def decoder_seed(tags, strips, target):
    w, h = tags[256][0], tags[257][0]
    bits = tags.get(258, [1])[0]
    spp = tags.get(277, [1])[0]
    fill2 = tags.get(266, [1])[0] == 2
    pred2 = tags.get(317, [1])[0] == 2
    photo = tags.get(262, [1])[0]
    nstrips = min(len(strips), 8)
    data = b"".join(strips[:nstrips])
    flags = ((nstrips - 1) << 4) | (8 if fill2 else 0)
    if target == "fuzz_packbits":
        flags |= {1: 0, 4: 1, 6: 2, 8: 3}[bits] | (4 if spp == 3 else 0)
        head = struct.pack("<HHBB", w, h, flags, photo & 3)
    elif target == "fuzz_lzw":
        flags |= {8: 0, 4: 2, 1: 3}.get(bits, 0) | (4 if spp == 3 else 0) | (0x80 if pred2 else 0)
        head = struct.pack("<HHBB", w, h, flags, photo & 3)
    else:
        comp = tags[259][0]
        t4 = tags.get(292)
        flags |= {2: 0, 3: 1, 4: 3}[comp] | (4 if t4 else 0)
        head = struct.pack("<HHBBB", w, h, flags, (t4[0] if t4 else 0) & 255, 0 if photo else 8)
    # Strips split evenly by the target: keep the seed faithful only when the
    # strips are of one size; otherwise one strip is enough.
    if len(set(len(s) for s in strips[:nstrips])) > 1:
        rows = tags.get(278, [h])[0]
        head = head[:4] + bytes([head[4] & 0x8F]) + head[5:]
        head = struct.pack("<HH", w, min(h, rows)) + head[4:]
        data = strips[0]
    return head + data


def lzw_codes(data, clear_after=3837):
    """LZW codes of `data`: Clear first, Clear again after `clear_after` codes, EndOfInformation last."""
    codes, table, nxt, since = [256], {}, 258, 0
    w = data[0]
    for b in data[1:]:
        key = (w, b)
        if key in table:
            w = table[key]
            continue
        codes.append(w)
        since += 1
        if since == clear_after:
            codes.append(256)
            table, nxt, since = {}, 258, 0
        else:
            table[key] = nxt
            nxt += 1
        w = b
    return codes + [w, 257]


def pack_old_style(codes):
    """Old-style LZW: least significant bit first, each width one code later than TIFF's."""
    out, acc, bits, width, counter, grow = bytearray(), 0, 0, 9, 258, 513
    for c in codes:
        acc |= c << bits
        bits += width
        while bits >= 8:
            out.append(acc & 255)
            acc >>= 8
            bits -= 8
        if c == 256:
            width, counter, grow = 9, 258, 513
        else:
            counter += 1
            if counter == grow and width < 12:
                width, grow = width + 1, (grow - 1) * 2 + 1
    if bits:
        out.append(acc & 255)
    return bytes(out)


def old_style_lzw_seeds():
    """Seeds for fuzz_lzw with old-style strips (libtiff cannot write them)."""
    seeds = {}
    for name, w, h, flags, photo, spp in (("gen-oldstyle-grey.seed", 64, 40, 0x00, 1, 1),
                                          ("gen-oldstyle-rgb-pred.seed", 48, 30, 0x84, 2, 3)):
        data = bytes(((x // 3) + y * 2 + (x * y) % 5) & 255 for y in range(h) for x in range(w * spp))
        seeds[name] = struct.pack("<HHBB", w, h, flags, photo) + pack_old_style(lzw_codes(data, 300))
    return seeds


def wrapper(tiff, prefix=64):
    filler = bytearray(prefix)
    filler[20:24] = struct.pack("<I", prefix)
    return bytes(filler) + tiff


def main():
    corpus = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "corpus")
    with tempfile.TemporaryDirectory() as tmp:
        files = make_tiffs(tmp)
        tiled = make_tiled(tmp)
    out = {t: {} for t in ("fuzz_stream", "fuzz_resume", "fuzz_tiles", "fuzz_packbits", "fuzz_lzw", "fuzz_ccitt")}
    # flags (bit 0: restore into a fresh stream), the break to save at, the file
    for i, (name, data) in enumerate(sorted(tiled.items())):
        flags, save = (i % 2, (3, 11, 40)[i % 3])
        out["fuzz_tiles"][name.replace(".tif", "-%d-%d.seed" % (flags, save))] = struct.pack("<BH", flags, save) + data
    for name, data in sorted(files.items()):
        out["fuzz_stream"][name] = data
        tags, strips = parse_first_ifd(data)
        comp = tags[259][0]
        target = {32773: "fuzz_packbits", 5: "fuzz_lzw", 2: "fuzz_ccitt", 3: "fuzz_ccitt", 4: "fuzz_ccitt"}.get(comp)
        if target and not name.startswith("gen-conv-"):
            out[target][name.replace(".tif", ".seed")] = decoder_seed(tags, strips, target)
    # Strips of more than 65535 bytes: the targets repeat the data when asked.
    longs = {"fuzz_ccitt": ("gen-page-g3-1d-ii-1s.seed", 6, 0x10),
             "fuzz_lzw": ("gen-grey-lzw-ii-1s.seed", 5, 0x40),
             "fuzz_packbits": ("gen-grey-packbits-ii-1s.seed", 5, 0x40)}
    for target, (name, byte, bit) in longs.items():
        seed = bytearray(out[target][name])
        seed[byte] |= bit
        seed[2:4] = struct.pack("<H", 8000)
        out[target][name.replace(".seed", "-long.seed")] = bytes(seed)
    for name in ("gen-grey-lzw-pred-mm-ns.tif", "gen-page-g4-ii-ns.tif", "gen-page-g3-2d-ii-1s.tif",
                 "gen-rgb-packbits-ii-ns.tif", "gen-multipage-lzw.tif", "gen-conv-rgb-separate-lzw.tif",
                 "gen-conv-grey16-lzw-mm.tif", "gen-conv-ycbcr22-none.tif", "gen-conv-cmyk-none.tif",
                 "gen-rgb-zip-pred-mm.tif", "gen-rgb-jpeg-ii.tif"):
        out["fuzz_stream"]["gen-wrapped-" + name[4:]] = b"\x01" + wrapper(files[name])
        # flags, save at break, restore after, no patches: in this stream and in a fresh one
        for flags, save, later in ((0, 3, 0), (2, 7, 20), (0, 20, 30), (2, 1, 0)):
            seed = struct.pack("<BHHB", flags, save, later, 0) + files[name]
            out["fuzz_resume"]["gen-%d-%d-%d-%s" % (flags, save, later, name[4:])] = seed
    out["fuzz_lzw"].update(old_style_lzw_seeds())
    for target, seeds in out.items():
        d = os.path.join(corpus, target)
        os.makedirs(d, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)
        print("%s: %d generated seeds" % (target, len(seeds)))


if __name__ == "__main__":
    main()
