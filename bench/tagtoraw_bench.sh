#!/bin/sh
# tagtoraw against tiffcp -c none and cat on large RGB images: one strip,
# strips that fit in memory, strips that go through the spill file, PackBits.
#
#   bench/tagtoraw_bench.sh [build-folder] [work-folder] [size]
#
# Needs raw2tiff and tiffcp. Prints the best of five runs, in seconds.
set -eu
BUILD=${1:-build}
WORK=${2:-/tmp/tagtoraw-bench}
SIZE=${3:-8000}
TAGTORAW=$(cd "$BUILD/bin" && pwd)/tagtoraw

for tool in raw2tiff tiffcp; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
mkdir -p "$WORK"
cd "$WORK"

if [ ! -f raw.tif ]; then
  head -c $((SIZE * SIZE * 3)) /dev/urandom > in.raw
  raw2tiff -w "$SIZE" -l "$SIZE" -b 3 -d byte -p rgb -c none -r "$SIZE" in.raw raw.tif
  rm in.raw
fi
tiffcp -f msb2lsb -c none -r "$SIZE" raw.tif one.tif
tiffcp -f msb2lsb -c none -r 2 raw.tif strips.tif
tiffcp -f msb2lsb -c none -r 8 raw.tif spill.tif
tiffcp -f msb2lsb -c packbits -r 2 raw.tif packbits.tif

best() {
  b=
  for i in 1 2 3 4 5; do
    s=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc)" = 1 ]; then b=$t; fi
  done
  printf '%.3f' "$b"
}

printf '%-10s %10s %10s %10s\n' file tagtoraw tiffcp cat
for f in one strips spill packbits; do
  printf '%-10s %10s %10s %10s\n' "$f" \
    "$(best "$TAGTORAW" "$f.tif")" \
    "$(best tiffcp -c none "$f.tif" copy.tif)" \
    "$(best sh -c "cat $f.tif > copy.out")"
done
rm -f ./*.Q0 ./*.FAL copy.tif copy.out
