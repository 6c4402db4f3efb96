#!/usr/bin/env bash
# Decoding speed of tagtoraw against libtiff's own tools, on the same files:
#   - an LZW RGB photo-like image of 2000 x 2000 (strips of 8 rows):
#       tagtoraw IN OUT.Q0            against   tiffcp -c none IN OUT.tif
#   - a one-dimensional Group 3 page of 2480 x 3508 (A4 at 300 dpi, text-like):
#       tagtoraw IN OUT.Q0            against   tiff2rgba -n IN OUT.tif
# The two commands of a pair run in turn (A B A B ...), RUNS times each after
# one warm-up; the figures are the medians of the whole-process wall times.
#
# Run from the repository root after building (cmake -S . -B build && cmake --build build):
#   bash bench/decode_bench.sh [BUILD_DIR] [RUNS]
# BUILD_DIR defaults to build, RUNS to 7. Needs python3 and libtiff's tools
# (raw2tiff, tiffcp, tiff2rgba). The files are made in a temporary folder,
# removed at the end.
set -euo pipefail

BUILD_DIR=${1:-build}
RUNS=${2:-7}
TAGTORAW=$(cd "$BUILD_DIR/bin" && pwd)/tagtoraw
for t in python3 raw2tiff tiffcp tiff2rgba; do
  command -v "$t" >/dev/null || { echo "decode_bench: $t not found" >&2; exit 2; }
done
[ -x "$TAGTORAW" ] || { echo "decode_bench: $TAGTORAW not built" >&2; exit 2; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

python3 - <<'EOF'
import random, struct
random.seed(1)
# Photo-like RGB: smooth gradients, soft shapes and a little noise.
w = h = 2000
rows = []
for y in range(h):
    r = bytearray(w * 3)
    for x in range(w):
        n = random.randrange(6)
        d = ((x - 900) ** 2 + (y - 1100) ** 2) >> 13
        r[3 * x] = (x * 255 // w + n + (d & 31)) & 255
        r[3 * x + 1] = (y * 255 // h + n) & 255
        r[3 * x + 2] = (((x + y) >> 3) + (40 if (x // 250 + y // 250) % 2 else 0) + n) & 255
    rows.append(bytes(r))
open("photo.raw", "wb").write(b"".join(rows))

# A text page: 2480 x 3508 pixels, lines of glyphs made of strokes.
W, H = 2480, 3508
rb = (W + 7) // 8
page = bytearray(rb * H)
def setrun(y, x0, x1):
    for x in range(x0, x1):
        page[y * rb + (x >> 3)] |= 0x80 >> (x & 7)
glyphs = []
for g in range(80):
    strokes = []
    for s in range(random.randrange(2, 5)):
        if random.random() < 0.5:
            strokes.append(("h", random.randrange(0, 30), random.randrange(0, 14), random.randrange(8, 22), random.randrange(3, 5)))
        else:
            strokes.append(("v", random.randrange(0, 18), random.randrange(0, 8), random.randrange(3, 5), random.randrange(16, 34)))
    glyphs.append(strokes)
y = 200
while y + 40 < H - 200:
    x = 180
    while x + 26 < W - 180:
        if random.random() < 0.15:
            x += 26
            continue
        for kind, a, b, c, d in glyphs[random.randrange(80)]:
            if kind == "h":   # row a, from b, length c, thickness d
                for t in range(d):
                    setrun(y + a + t, x + b, min(x + b + c, W))
            else:             # column a, from row b, width c, height d
                for t in range(d):
                    setrun(y + b + t, x + a, min(x + a + c, W))
        x += 26
    y += 50 if random.random() < 0.9 else 150

def tiff(name, w, h, bits, spp, photometric, data):
    entries = [(256, 3, 1, w), (257, 3, 1, h), (258, 3, 1, bits), (259, 3, 1, 1), (262, 3, 1, photometric),
               (273, 4, 1, 8), (277, 3, 1, spp), (278, 4, 1, h), (279, 4, 1, len(data))]
    ifd = struct.pack("<H", len(entries))
    for tag, typ, cnt, val in entries:
        ifd += struct.pack("<HHII", tag, typ, cnt, val) if typ == 4 else struct.pack("<HHIHH", tag, typ, cnt, val, 0)
    ifd += struct.pack("<I", 0)
    off = 8 + len(data)
    open(name, "wb").write(b"II*\0" + struct.pack("<I", off) + bytes(data) + ifd)
tiff("page.tif", W, H, 1, 1, 0, page)
EOF

raw2tiff -c none -w 2000 -l 2000 -b 3 -d byte -p rgb photo.raw photo0.tif
tiffcp -f msb2lsb -c lzw -r 8 photo0.tif photo.tif
tiffcp -c g3:1d page.tif fax.tif
rm -f photo.raw photo0.tif page.tif

# median of the numbers on standard input
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
now() { date +%s.%N; }

pair() {  # title, then command A and command B as strings
  local title=$1 a=$2 b=$3 ta=() tb=() t0 t1 i
  sh -c "$a" >/dev/null 2>&1
  sh -c "$b" >/dev/null 2>&1
  for ((i = 0; i < RUNS; i++)); do
    t0=$(now); sh -c "$a" >/dev/null 2>&1; t1=$(now); ta+=("$(awk -v a="$t1" -v b="$t0" 'BEGIN { print a - b }')")
    t0=$(now); sh -c "$b" >/dev/null 2>&1; t1=$(now); tb+=("$(awk -v a="$t1" -v b="$t0" 'BEGIN { print a - b }')")
  done
  local ma mb
  ma=$(printf '%s\n' "${ta[@]}" | median)
  mb=$(printf '%s\n' "${tb[@]}" | median)
  printf '%-34s ours %.3f s   libtiff %.3f s   ratio %.2f\n' "$title" "$ma" "$mb" "$(awk -v a="$ma" -v b="$mb" 'BEGIN { print a / b }')"
}

echo "medians of $RUNS runs, whole-process wall time"
pair "LZW RGB 2000x2000 (tiffcp -c none)" "$TAGTORAW photo.tif out1.q0" "tiffcp -c none photo.tif out1.tif"
pair "G3 page 2480x3508 (tiff2rgba -n)" "$TAGTORAW fax.tif out2.q0" "tiff2rgba -n fax.tif out2.tif"
