#!/bin/sh
# Makes the sample TIFF files of this directory: draw_samples.py draws the
# pictures as PBM/PGM/PPM files, and libtiff's tools (ppm2tiff, tiffcp,
# tiffmedian) write them as TIFF. The samples are kept in the repository, so
# `make demo` never runs this; run it again only to change them.
#
#   fax-g4.tif        a scanned-looking fax page, 1728 x 2200, CCITT T.6, one strip
#   fax-g3.tif        a standard-resolution fax page, 1728 x 1100, CCITT T.4 (Compression 3),
#                     one-dimensional with byte-aligned EOLs
#   palette.tif       8-bit palette image (median cut), uncompressed, big-endian ("MM")
#   rgb-lzw.tif       24-bit RGB picture, LZW with the horizontal predictor
#   grey-packbits.tif 8-bit grey picture, PackBits
#   grey-lzw.tif      the same grey picture, LZW without the predictor
#   two-pages.tif     two pages in one file: 8-bit grey and a bilevel page, uncompressed
set -eu

here=$(cd "$(dirname "$0")" && pwd)
for tool in python3 ppm2tiff tiffcp tiffmedian tiffinfo; do
    command -v "$tool" >/dev/null 2>&1 || {
        echo "make_samples.sh needs $tool (Debian: python3, libtiff-tools)" >&2
        exit 1
    }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
python3 "$here/draw_samples.py" "$tmp"

ppm2tiff -R 200 -r 2200 -c g4 "$tmp/fax.pbm" "$here/fax-g4.tif"
ppm2tiff -R 200 -r 1100 -c g3:1d:fill "$tmp/fax-std.pbm" "$here/fax-g3.tif"

ppm2tiff -c none "$tmp/tiles.ppm" "$tmp/tiles.tif"
tiffmedian -f -C 256 -c none "$tmp/tiles.tif" "$tmp/tiles-palette.tif"
tiffcp -B -c none "$tmp/tiles-palette.tif" "$here/palette.tif"

ppm2tiff -r 16 -c lzw:2 "$tmp/landscape.ppm" "$here/rgb-lzw.tif"

ppm2tiff -r 24 -c packbits "$tmp/grey.pgm" "$here/grey-packbits.tif"
tiffcp -r 32 -c lzw "$here/grey-packbits.tif" "$here/grey-lzw.tif"

ppm2tiff -c none "$tmp/grey.pgm" "$tmp/page1.tif"
ppm2tiff -c none "$tmp/page2.pbm" "$tmp/page2.tif"
tiffcp -c none "$tmp/page1.tif" "$tmp/page2.tif" "$here/two-pages.tif"

# Each sample must be a TIFF file libtiff reads without complaint, and small.
status=0
for f in "$here"/*.tif; do
    if ! tiffinfo -D "$f" >/dev/null 2>"$tmp/err" || [ -s "$tmp/err" ]; then
        echo "$f: tiffinfo complains:" >&2
        cat "$tmp/err" >&2
        status=1
    fi
    size=$(wc -c <"$f")
    if [ "$size" -gt 204800 ]; then
        echo "$f: $size bytes, more than 200 KB" >&2
        status=1
    fi
    echo "$(basename "$f"): $size bytes"
done
exit $status
