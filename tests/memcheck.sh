#!/bin/sh
# Every compression the filter reads, streamed by the tool through the
# library build (whose memory layer leaves blocks as malloc gives them: no
# fill) under valgrind's memcheck. The filter fills only the buffers that are
# read before they are written; a row that carried a byte it never wrote
# would reach the PNG writer (zlib, then write) and be reported.
#
#   sh tests/memcheck.sh [BUILD_DIR]      (make memcheck)
#
# The files are made with tiffcp from samples/: uncompressed, LZW with and
# without the predictor, PackBits (straight rows; tiffcp writes no predictor
# for it), FillOrder 2, the fax codings T.4 1D, T.4 2D, T.4 2D with fill
# bits and T.6, bilevel PackBits and uncompressed, a few of them in tiles,
# and each of them cut short inside its last strip or tile; the corpus's
# compression.tif (modified Huffman among others) joins them when the corpus
# is there (PXTIFF_CORPUS_DIR, or ../shared/corpus).
set -eu
BUILD=${1:-build-memcheck}
CORPUS=${PXTIFF_CORPUS_DIR:-../shared/corpus}
command -v valgrind >/dev/null || { echo "memcheck: valgrind is not installed"; exit 1; }
command -v tiffcp >/dev/null || { echo "memcheck: tiffcp (libtiff-tools) is not installed"; exit 1; }
command -v python3 >/dev/null || { echo "memcheck: python3 is not installed"; exit 1; }

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPXTIFF_BUILD_TESTS=OFF -DPXTIFF_SANITIZE= >/dev/null
cmake --build "$BUILD" -j 4 --target pxtiff_tool >/dev/null

set_dir="$BUILD/memcheck-set"
out_dir="$BUILD/memcheck-out"
rm -rf "$set_dir" "$out_dir"
mkdir -p "$set_dir" "$out_dir"

make_file() {  # NAME SOURCE TIFFCP-OPTIONS...
    name=$1 source=$2
    shift 2
    tiffcp "$@" "samples/$source" "$set_dir/$name.tif" 2>/dev/null
}
make_file rgb-none rgb-lzw.tif -c none -r 16
make_file rgb-lzw rgb-lzw.tif -c lzw -r 16
make_file rgb-lzw-pred rgb-lzw.tif -c lzw:2 -r 16
make_file rgb-packbits rgb-lzw.tif -c packbits -r 16
make_file rgb-packbits-onerow rgb-lzw.tif -c packbits -r 1
make_file grey-packbits grey-packbits.tif -c packbits
make_file grey-lzw-pred grey-lzw.tif -c lzw:2
make_file grey-none-lsb grey-lzw.tif -c none -f lsb2msb
make_file palette-none palette.tif -c none
make_file fax-t4-1d fax-g4.tif -c g3:1d
make_file fax-t4-2d fax-g4.tif -c g3:2d
make_file fax-t4-2d-fill fax-g4.tif -c g3:2d:fill
make_file fax-t6 fax-g4.tif -c g4
make_file fax-t6-lsb fax-g4.tif -c g4 -f lsb2msb
make_file fax-packbits fax-g4.tif -c packbits
make_file fax-none fax-g4.tif -c none
make_file rgb-lzw-pred-tiled rgb-lzw.tif -c lzw:2 -t -w 64 -l 48
make_file grey-packbits-tiled grey-packbits.tif -c packbits -t -w 48 -l 32
make_file grey-none-tiled grey-lzw.tif -c none -t -w 32 -l 32
# Cut short inside the last strip (the directory moved to the front first).
for f in "$set_dir"/*.tif; do
    python3 tests/tiff_dir_first.py "$f" "${f%.tif}-cut.tif" 0.5
done
[ -f "$CORPUS/compression.tif" ] && cp "$CORPUS/compression.tif" "$set_dir/corpus-compression.tif"

failed=0
for f in "$set_dir"/*.tif; do
    name=$(basename "$f" .tif)
    if valgrind --quiet --error-exitcode=99 --track-origins=yes \
        "$BUILD/pxtiff" convert -d "$out_dir" "$f" >"$out_dir/$name.log" 2>&1; then
        echo "memcheck: $name clean"
    else
        status=$?
        if [ "$status" = 99 ] || grep -q "==[0-9]*==" "$out_dir/$name.log"; then
            echo "memcheck: $name: valgrind reports errors (see $out_dir/$name.log)"
            failed=$((failed + 1))
        else
            echo "memcheck: $name clean (the tool exited with $status: see $out_dir/$name.log)"
        fi
    fi
done
echo "memcheck: $failed of $(ls "$set_dir"/*.tif | wc -l) files with errors"
[ "$failed" = 0 ]
