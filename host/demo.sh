#!/bin/sh
# `make demo`: turns every sample TIFF file into PNG pictures with the pxtiff
# tool of a build, and says where they are.
#   usage: sh host/demo.sh BUILD_DIR
set -u

build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
case $build in
/*) ;;
*) build=$(pwd)/$build ;;
esac
tool=$build/pxtiff
if [ ! -x "$tool" ]; then
    echo "demo: $tool is missing; build first (make demo does)" >&2
    exit 1
fi

out=$build/demo
mkdir -p "$out" || exit 1
rm -f "$out"/*.png

failed=0
count=0
for f in "$root"/samples/*.tif; do
    [ -e "$f" ] || continue
    name=$(basename "$f" .tif)
    echo "== $name.tif"
    "$tool" info "$f" || failed=1
    if ! "$tool" convert "$f" -o "$out/$name"; then
        echo "demo: $name.tif was not converted completely" >&2
        failed=1
    fi
    count=$((count + 1))
done

pictures=$(ls "$out"/*.png 2>/dev/null | wc -l)
echo
echo "Converted $count sample files into $pictures PNG pictures in $out/"
echo "Open them with any image viewer, e.g.: xdg-open $out/fax-g4.png"
exit $failed
