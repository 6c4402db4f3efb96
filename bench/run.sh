#!/usr/bin/env bash
# The benchmark table: tagtoraw and rawtotag against the libtiff tool that
# does the same work on the same files, cat of the same bytes as the floor,
# and the peak resident memory of each program on a small and a large image.
#
#   bench/run.sh [BUILD_DIR] [RUNS] [WORK_DIR]
#
# BUILD_DIR  build folder holding bin/tagtoraw and bin/rawtotag (default build;
#            build it with the default RelWithDebInfo, no sanitizers)
# RUNS       timed runs of each command, at least 5 (default 7), after one
#            warm-up run each
# WORK_DIR   where the test images are made (default a new temporary folder,
#            removed at the end; about 700 MB are needed)
#
# Pairs (ours against the peer), each on the same input file:
#   none       tagtoraw IN OUT.Q0   vs  tiffcp -c none IN OUT.tif   (6800 x 8000 RGB, 163 MB)
#   packbits   tagtoraw             vs  tiffcp -c none              (same picture, PackBits)
#   lzw        tagtoraw             vs  tiffcp -c none              (same picture, LZW)
#   lzw+pred   tagtoraw             vs  tiffcp -c none              (LZW with horizontal differencing)
#   g3 page    tagtoraw             vs  tiff2rgba -n                (2480 x 3508 text page, Group 3 1-D;
#                                                                    tagtoraw expands it to RGB, so does tiff2rgba)
#   rawtotag   rawtotag -CR IN.Q0   vs  raw2tiff -c none            (6800 x 8000 raw RGB)
#   none/cat   tagtoraw on "none"   vs  cat IN > OUT                (the floor: copying the same bytes)
# The commands of a pair run in turn (A B A B ...), so a drift of the
# machine's speed touches both alike; each figure is the median of RUNS
# whole-process wall times, and the ratio is ours / theirs of the medians.
# Peak resident memory (maximum RSS, /usr/bin/time) is the median of the
# runs too; the memory table runs both programs on a 64 x 64 and on the
# 6800 x 8000 image.
# The inputs are written by libtiff's tools with their default strip sizes
# (about 8 KB a strip), as files from other writers usually come.
# Needs python3, /usr/bin/time, and libtiff's raw2tiff, tiffcp and tiff2rgba.
set -euo pipefail

BUILD=${1:-build}
RUNS=${2:-7}
((RUNS >= 5)) || RUNS=5
BIN=$(cd "$BUILD/bin" && pwd)
for t in python3 raw2tiff tiffcp tiff2rgba; do
  command -v "$t" >/dev/null || { echo "bench: $t is not installed" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "bench: /usr/bin/time is not installed" >&2; exit 2; }
for p in tagtoraw rawtotag; do [ -x "$BIN/$p" ] || { echo "bench: $BIN/$p not built" >&2; exit 2; }; done

if [ -n "${3:-}" ]; then
  WORK=$3
  mkdir -p "$WORK"
else
  WORK=$(mktemp -d)
  trap 'rm -rf "$WORK"' EXIT
fi
cd "$WORK"

# ---- the images ----
W=6800 H=8000
python3 - "$W" "$H" <<'EOF'
import random, sys
W, H = int(sys.argv[1]), int(sys.argv[2])
random.seed(7)
# A photo-like picture: gradients, soft discs and a little noise, made of
# 61 base rows that are shifted and recoloured down the picture.
base = []
for k in range(61):
    r = bytearray(W * 3)
    for x in range(W):
        n = random.randrange(5)
        d = ((x - 2400) ** 2 + (k * 90 - 2000) ** 2) >> 15
        r[3 * x] = (x * 255 // W + n + (d & 63)) & 255
        r[3 * x + 1] = (k * 4 + (x >> 5) + n) & 255
        r[3 * x + 2] = (((x + k * 7) >> 4) + (48 if (x // 400 + k // 20) % 2 else 0) + n) & 255
    base.append(bytes(r))
with open("big.Q0", "wb") as f:
    for y in range(H):
        r = base[y % 61]
        s = (y // 61 * 3 * 37) % len(r)
        f.write(r[s:] + r[:s])
with open("small.Q0", "wb") as f:
    for y in range(64):
        f.write(base[y % 61][: 64 * 3])

# A text page for the fax pair: 2480 x 3508, lines of stroke glyphs.
PW, PH = 2480, 3508
rb = (PW + 7) // 8
page = bytearray(rb * PH)
def run(y, x0, x1):
    for x in range(x0, min(x1, PW)):
        page[y * rb + (x >> 3)] |= 0x80 >> (x & 7)
for line in range(60):
    top = 200 + line * 52
    if top + 30 > PH - 200:
        break
    x = 200
    while x < PW - 260:
        wlen = random.randrange(3, 10)
        for g in range(wlen):
            for y in range(top, top + 30):
                if random.random() < 0.7:
                    run(y, x + 2, x + 5)
                if y in (top, top + 14, top + 29) and random.random() < 0.5:
                    run(y, x, x + 18)
            x += 22
        x += 30
# An uncompressed MinIsWhite bilevel TIFF, one row a strip.
import struct
entries = []
def ent(tag, typ, count, value):
    entries.append(struct.pack("<HHII", tag, typ, count, value))
data_off = 8
ifd_off = data_off + len(page)
nent = 10
after = ifd_off + 2 + 12 * nent + 4
offs = after
cnts = after + 4 * PH
ent(256, 4, 1, PW); ent(257, 4, 1, PH); ent(258, 3, 1, 1); ent(259, 3, 1, 1); ent(262, 3, 1, 0)
ent(273, 4, PH, offs); ent(277, 3, 1, 1); ent(278, 4, 1, 1); ent(279, 4, PH, cnts); ent(284, 3, 1, 1)
with open("page.tif", "wb") as f:
    f.write(b"II*\0" + struct.pack("<I", ifd_off) + bytes(page))
    f.write(struct.pack("<H", nent) + b"".join(entries) + struct.pack("<I", 0))
    f.write(b"".join(struct.pack("<I", data_off + i * rb) for i in range(PH)))
    f.write(b"".join(struct.pack("<I", rb) for i in range(PH)))
EOF
printf 'F_ALL(V1.00)\r\n%d %d 0 0\r\n' $W $H >big.FAL
printf 'F_ALL(V1.00)\r\n64 64 0 0\r\n' >small.FAL
raw2tiff -c none -w $W -l $H -b 3 -p rgb big.Q0 raw.tif
raw2tiff -c none -w 64 -l 64 -b 3 -p rgb small.Q0 small.tif
tiffcp -c none raw.tif none.tif
tiffcp -c packbits raw.tif packbits.tif
tiffcp -c lzw raw.tif lzw.tif
tiffcp -c lzw:2 raw.tif lzwpred.tif
tiffcp -c g3:1d page.tif g3.tif
rm -f raw.tif

# ---- timing ----
# One run: wall nanoseconds and peak RSS in KiB, output thrown away.
one() {
  local t0 t1
  t0=$(date +%s%N)
  /usr/bin/time -o rss.txt -f '%M' "$@" >/dev/null 2>&1 || true
  t1=$(date +%s%N)
  LAST_NS=$((t1 - t0))
  LAST_KB=$(tail -n 1 rss.txt)
}
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
secs() { awk -v n="$1" 'BEGIN { printf "%.3f", n / 1e9 }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# pair LABEL -- A... -- B...
pair() {
  local label=$1; shift; shift
  local a=() b=()
  while [ "$1" != "--" ]; do a+=("$1"); shift; done
  shift
  b=("$@")
  local ta=() tb=() ma=() mb=()
  one "${a[@]}"; one "${b[@]}"  # warm-up
  for ((i = 0; i < RUNS; i++)); do
    one "${a[@]}"; ta+=("$LAST_NS"); ma+=("$LAST_KB")
    one "${b[@]}"; tb+=("$LAST_NS"); mb+=("$LAST_KB")
  done
  local mta mtb
  mta=$(median "${ta[@]}"); mtb=$(median "${tb[@]}")
  printf '| %-10s | %8s | %8s | %5s | %7s | %7s |\n' "$label" "$(secs "$mta")" "$(secs "$mtb")" \
    "$(awk -v a="$mta" -v b="$mtb" 'BEGIN { printf "%.2f", a / b }')" \
    "$(mib "$(median "${ma[@]}")")" "$(mib "$(median "${mb[@]}")")"
}

T=$BIN/tagtoraw
R=$BIN/rawtotag
echo "tagtoraw and rawtotag against libtiff's tools: median of $RUNS interleaved runs (s), ratio ours/theirs, peak RSS (MiB)"
echo
echo '| pair       |  ours s  | theirs s | ratio | ours MiB| theirs MiB|'
echo '|------------|----------|----------|-------|---------|---------|'
pair none -- "$T" none.tif out.Q0 -- tiffcp -c none none.tif out.tif
pair packbits -- "$T" packbits.tif out.Q0 -- tiffcp -c none packbits.tif out.tif
pair lzw -- "$T" lzw.tif out.Q0 -- tiffcp -c none lzw.tif out.tif
pair lzw+pred -- "$T" lzwpred.tif out.Q0 -- tiffcp -c none lzwpred.tif out.tif
pair 'g3 page' -- "$T" g3.tif out.Q0 -- tiff2rgba -n g3.tif out.tif
pair rawtotag -- "$R" -CR big.Q0 out.TIF -- raw2tiff -c none -w $W -l $H -b 3 -p rgb big.Q0 out.tif
pair none/cat -- "$T" none.tif out.Q0 -- sh -c 'exec cat none.tif > cat.out'
rm -f out.Q0 out.FAL out.tif out.TIF cat.out

echo
echo "peak RSS of our programs, small (64 x 64) and large ($W x $H) image, median of $RUNS runs (MiB)"
echo
echo '| program  | small | large | difference |'
echo '|----------|-------|-------|------------|'
memrow() {  # memrow LABEL SMALL-CMD... -- LARGE-CMD...
  local label=$1; shift
  local s=() l=()
  while [ "$1" != "--" ]; do s+=("$1"); shift; done
  shift
  l=("$@")
  local ms=() ml=()
  for ((i = 0; i < RUNS; i++)); do
    one "${s[@]}"; ms+=("$LAST_KB")
    one "${l[@]}"; ml+=("$LAST_KB")
  done
  local a b
  a=$(median "${ms[@]}"); b=$(median "${ml[@]}")
  printf '| %-8s | %5s | %5s | %10s |\n' "$label" "$(mib "$a")" "$(mib "$b")" "$(mib $((b - a)))"
}
memrow tagtoraw "$T" small.tif s.Q0 -- "$T" none.tif l.Q0
memrow rawtotag "$R" -CR small.Q0 s.TIF -- "$R" -CR big.Q0 l.TIF
rm -f s.Q0 s.FAL l.Q0 l.FAL s.TIF l.TIF rss.txt
