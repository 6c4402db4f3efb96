#!/usr/bin/env bash
# The benchmark table: tagtoraw and rawtotag against the libtiff tool that
# does the same work on the same files, and against the floor (cat of the
# same bytes), with the peak resident memory of every command.
#
#   bench/run.sh [BUILD_DIR] [RUNS] [WORK_DIR] [BASELINE_DIR]
#
# BUILD_DIR     build folder holding bin/tagtoraw and bin/rawtotag (default
#               build; build it with the default RelWithDebInfo, no sanitizers)
# RUNS          timed runs of each command, at least 5 (default 7), after one
#               warm-up run each
# WORK_DIR      where the test images are made (default a new temporary
#               folder, removed at the end; about 2.5 GB are needed)
# BASELINE_DIR  another build folder (say, of the previous release): its
#               programs run in the same turns as ours, and every row gets
#               their figures too ("before"), so that a change is measured
#               against the same peer in the same run
#
# Rows (ours against the yardstick, each on the same input file):
#   none        tagtoraw IN OUT.Q0   vs  tiffcp -c none IN OUT.tif   (6800 x 8000 RGB, 163 MB)
#   packbits    tagtoraw             vs  tiffcp -c none              (same picture, PackBits)
#   lzw photo   tagtoraw             vs  tiffcp -c none, and cat     (same picture, LZW)
#   lzw flat    tagtoraw             vs  tiffcp -c none, and cat     (flat colour areas, LZW: long strings)
#   lzw+pred    tagtoraw             vs  tiffcp -c none, and cat     (the photo, LZW with horizontal differencing)
#   cmyk        tagtoraw             vs  tiff2rgba -n, and cat       (the photo as uncompressed CMYK)
#   g3 page     tagtoraw             vs  tiff2rgba -n                (2480 x 3508 text page, Group 3 1-D;
#                                                                     tagtoraw expands it to RGB, so does tiff2rgba)
#   g4 page, g3-2d page  tagtoraw    vs  tiff2rgba -n                (the page, Group 4 and Group 3 2-D)
#   zip, zip+pred  tagtoraw          vs  tiffcp -c none              (2000 x 2000 RGB photo, Deflate without and
#                                                                     with the predictor)
#   jpeg        tagtoraw             vs  tiffcp -c none              (the 2000 x 2000 photo, JPEG YCbCr 4:2:0,
#                                                                     strips of 16 rows)
#   batch       tagtoraw on 2000 files of 64 x 64, one process each, vs tiffcp -c none on the same
#               files, and vs true (the floor: starting 2000 processes); all started by xargs,
#               into an empty folder; the figures are milliseconds a file
#   rawtotag    rawtotag -CR IN.Q0   vs  raw2tiff -c none            (6800 x 8000 raw RGB)
#   -CB dither  rawtotag -CB         vs  cat IN > /dev/null          (the floor: reading the input)
#   -CB p-tile  rawtotag -CB -RE1    vs  cat IN > /dev/null
#   -CS, -CG, -CG -S4  rawtotag      vs  rawtotag -CR                (packing against the plain RGB write)
#   */cat       ours                 vs  cat of the same number of bytes as our output (the floor)
#   */vips1, */vips  tagtoraw        vs  vips copy IN OUT.v (when libvips is installed; vips1 on one thread)
# A second table, the layouts (tagtoraw vs tiffcp -c none):
#   tiled lzw rgb   8000 x 8000 RGB, LZW tiles of 256 x 256
#   tiled grey16    4000 x 4000 16-bit grey, LZW with the predictor, tiles of 256 x 256
#   strips grey16   the same in libtiff's strips
#   separate rgb    the 6800 x 8000 photo in separate planes, LZW
# with the peak memory of the tiled files against that of their first 512
# (256) rows: memory grows with the width and the tile length only.
# The commands of a row run in turn (A B C A B C ...), so a drift of the
# machine's speed touches them alike; each figure is the median of RUNS
# whole-process wall times, and the ratio is ours / theirs of the medians.
# Peak resident memory (maximum RSS, /usr/bin/time) is the median of the
# runs too; the memory table runs our programs (and the baseline's) on a
# 64 x 64 and a large image, and tagtoraw on a 64 x 64 and an 8000 x 8000
# image of each new compression. With strace installed, the system calls of
# rawtotag -CR are counted (reads of the input for every 10 rows and the
# size of the writes), and those of tagtoraw on the 64 x 64 image (all of
# them, its opens and reads) and on the JPEG image (reads and writes).
# The inputs are written by libtiff's tools with their default strip sizes
# (about 8 KB a strip), as files from other writers usually come.
# Needs python3, /usr/bin/time, xargs, and libtiff's raw2tiff, tiffcp and
# tiff2rgba.
set -euo pipefail

BUILD=${1:-build}
RUNS=${2:-7}
((RUNS >= 5)) || RUNS=5
BIN=$(cd "$BUILD/bin" && pwd)
BASE=
if [ -n "${4:-}" ]; then BASE=$(cd "$4/bin" && pwd); fi
for t in python3 raw2tiff tiffcp tiff2rgba xargs; do
  command -v "$t" >/dev/null || { echo "bench: $t is not installed" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "bench: /usr/bin/time is not installed" >&2; exit 2; }
for d in "$BIN" $BASE; do
  for p in tagtoraw rawtotag; do [ -x "$d/$p" ] || { echo "bench: $d/$p not built" >&2; exit 2; }; done
done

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

# A chart-like picture of flat colour areas: bands of repeated rows, each
# made of runs of 40 to 900 pixels of one colour (LZW's best case).
cols = [bytes((random.randrange(256), random.randrange(256), random.randrange(256))) for _ in range(24)]
with open("flat.Q0", "wb") as f:
    y = 0
    while y < H:
        segs, x = [], 0
        while x < W:
            n = min(random.randrange(40, 900), W - x)
            segs.append(cols[random.randrange(24)] * n)
            x += n
        row = b"".join(segs)
        for _ in range(min(random.randrange(10, 120), H - y)):
            f.write(row)
            y += 1

# The photo as CMYK: the inks are the inverted colours, black a darker copy
# of the green ink (slices, so that it is quick).
rgb = open("big.Q0", "rb").read()
inv = bytes(255 - v for v in range(256))
dark = bytes(v * 3 // 8 for v in range(256))
cmyk = bytearray(W * H * 4)
cmyk[0::4] = rgb[0::3].translate(inv)
cmyk[1::4] = rgb[1::3].translate(inv)
cmyk[2::4] = rgb[2::3].translate(inv)
cmyk[3::4] = rgb[1::3].translate(dark)
open("cmyk.raw", "wb").write(cmyk)
del rgb, cmyk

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
# Bits most significant first (-M): the order TIFF readers expect of
# compressed strips.
raw2tiff -M -c none -w $W -l $H -b 3 -p rgb big.Q0 raw.tif
raw2tiff -M -c none -w $W -l $H -b 3 -p rgb flat.Q0 rawflat.tif
raw2tiff -M -c none -w $W -l $H -b 4 -p cmyk cmyk.raw cmyk.tif
raw2tiff -M -c none -w 64 -l 64 -b 3 -p rgb small.Q0 small.tif
tiffcp -c none raw.tif none.tif
tiffcp -c packbits raw.tif packbits.tif
tiffcp -c lzw raw.tif lzw.tif
tiffcp -c lzw rawflat.tif lzwflat.tif
tiffcp -c lzw:2 raw.tif lzwpred.tif
tiffcp -c g3:1d page.tif g3.tif
tiffcp -c g4 page.tif g4.tif
tiffcp -c g3:2d page.tif g32d.tif
rm -f raw.tif rawflat.tif flat.Q0 cmyk.raw

# The pictures of the decoders of Deflate, JPEG and Group 4: 2000 x 2000
# RGB for the timing, and a 64 x 64 and an 8000 x 8000 one (photo-like in
# RGB, text-like in 1 bit) for the memory table.
python3 - <<'EOF'
import random, struct
random.seed(11)
def photo(name, W, H):
    base = []
    for k in range(53):
        r = bytearray(W * 3)
        for x in range(W):
            n = random.randrange(6)
            d = ((x - W // 3) ** 2 + (k * 40 - 900) ** 2) >> 13
            r[3 * x] = (x * 255 // W + n + (d & 31)) & 255
            r[3 * x + 1] = (k * 5 + (x >> 4) + n) & 255
            r[3 * x + 2] = (((x + k * 9) >> 3) + (40 if (x // 250 + k // 13) % 2 else 0) + n) & 255
        base.append(bytes(r))
    with open(name, "wb") as f:
        for y in range(H):
            r = base[y % 53]
            s = (y // 53 * 3 * 29) % len(r)
            f.write(r[s:] + r[:s])
def page(name, W, H):
    rb = (W + 7) // 8
    lines = []
    for k in range(47):
        r = bytearray(rb)
        x = 150
        while x < W - 150:
            if random.random() < 0.6:
                for i in range(x, min(x + random.randrange(2, 14), W)):
                    r[i >> 3] |= 0x80 >> (i & 7)
            x += random.randrange(4, 24)
        lines.append(bytes(r))
    blank = bytes(rb)
    ifd = 8 + rb * H
    entries = [(256, 4, 1, W), (257, 4, 1, H), (258, 3, 1, 1), (259, 3, 1, 1), (262, 3, 1, 0),
               (273, 4, 1, 8), (277, 3, 1, 1), (278, 4, 1, H), (279, 4, 1, rb * H)]
    with open(name, "wb") as f:
        f.write(b"II*\0" + struct.pack("<I", ifd))
        for y in range(H):
            f.write(lines[y % 47] if (y // 47) % 3 else blank)
        f.write(struct.pack("<H", len(entries)) + b"".join(struct.pack("<HHII", *e) for e in entries) + bytes(4))
photo("photo2k.raw", 2000, 2000)
photo("photo64.raw", 64, 64)
photo("photo8k.raw", 8000, 8000)
page("page64.tif", 64, 64)
page("page8k.tif", 8000, 8000)
EOF
raw2tiff -M -c none -w 2000 -l 2000 -b 3 -p rgb photo2k.raw photo2k.tif
raw2tiff -M -c none -w 64 -l 64 -b 3 -p rgb photo64.raw photo64.tif
raw2tiff -M -c none -w 8000 -l 8000 -b 3 -p rgb photo8k.raw photo8k.tif
rm -f photo2k.raw photo64.raw photo8k.raw
tiffcp -c zip photo2k.tif zip.tif
tiffcp -c zip:2 photo2k.tif zippred.tif
tiffcp -c jpeg -r 16 photo2k.tif jpeg.tif
for s in 64 8k; do
  tiffcp -c zip photo$s.tif zip$s.tif
  tiffcp -c jpeg -r 16 photo$s.tif jpeg$s.tif
  tiffcp -c g4 page$s.tif g4$s.tif
done
rm -f photo2k.tif photo64.tif photo8k.tif page64.tif page8k.tif
# The batch: 2000 names of the small image, each with its output name.
mkdir -p batch
: >batch/ours.txt
: >batch/theirs.txt
for ((i = 0; i < 2000; i++)); do
  cp small.tif "batch/s$i.tif"
  echo "batch/s$i.tif batch/out$i.Q0" >>batch/ours.txt
  echo "batch/s$i.tif batch/out$i.tif" >>batch/theirs.txt
done
# Files of the size of tagtoraw's output, for the floor.
head -c $((W * H * 3)) big.Q0 >floor.bin

# ---- the layouts: tiles, 16-bit grey, separate planes ----
# The photo widened to 8000 x 8000 (each row followed by its first 1200
# pixels) in LZW tiles of 256 x 256, and its first 512 rows so; 16-bit
# grey of 4000 x 4000 (gradients and noise) and its first 256 rows, LZW
# with the predictor in tiles of 256 x 256 and in libtiff's strips; the
# photo in separate planes, LZW.
TW=8000 TH=8000 TS=512 GW=4000 GH=4000 GS=256
python3 - "$W" "$H" "$TW" "$GW" "$GH" <<'LAYOUTS'
import random, sys
W, H, TW, GW, GH = map(int, sys.argv[1:])
random.seed(11)
with open("big.Q0", "rb") as src, open("wide.Q0", "wb") as f:
    for y in range(H):
        r = src.read(W * 3)
        f.write(r + r[: (TW - W) * 3])
base = []
for k in range(53):
    r = bytearray(GW * 2)
    for x in range(GW):
        v = (x * 65535 // GW + k * 300 + random.randrange(200)) & 0xFFFF
        r[2 * x], r[2 * x + 1] = v & 255, v >> 8
    base.append(bytes(r))
with open("grey16.raw", "wb") as f:
    for y in range(GH):
        r = base[y % 53]
        s = (y // 53 * 2 * 17) % len(r)
        f.write(r[s:] + r[:s])
LAYOUTS
raw2tiff -M -c none -w $TW -l $TH -b 3 -p rgb wide.Q0 rawwide.tif
head -c $((TW * TS * 3)) wide.Q0 >wideshort.Q0
raw2tiff -M -c none -w $TW -l $TS -b 3 -p rgb wideshort.Q0 rawwideshort.tif
tiffcp -c lzw -t -w 256 -l 256 rawwide.tif tiled.tif
tiffcp -c lzw -t -w 256 -l 256 rawwideshort.tif tiledshort.tif
raw2tiff -M -c none -w $GW -l $GH -b 1 -d short -p minisblack grey16.raw rawg16.tif
head -c $((GW * GS * 2)) grey16.raw >grey16short.raw
raw2tiff -M -c none -w $GW -l $GS -b 1 -d short -p minisblack grey16short.raw rawg16short.tif
tiffcp -c lzw:2 -t -w 256 -l 256 rawg16.tif g16tiled.tif
tiffcp -c lzw:2 -t -w 256 -l 256 rawg16short.tif g16tiledshort.tif
tiffcp -c lzw:2 rawg16.tif g16strips.tif
tiffcp -c lzw -p separate none.tif planar.tif
rm -f wide.Q0 wideshort.Q0 rawwide.tif rawwideshort.tif grey16.raw grey16short.raw rawg16.tif rawg16short.tif

# ---- timing ----
# One run: wall nanoseconds and peak RSS in KiB, output thrown away; a
# failing command stops the benchmark (its time would mean nothing). PRE,
# when set, is run before it, untimed.
PRE=
one() {
  local t0 t1
  [ -z "$PRE" ] || sh -c "$PRE"
  t0=${EPOCHREALTIME/./}
  if ! /usr/bin/time -o rss.txt -f '%M' "$@" >/dev/null 2>err.txt; then
    echo "bench: failed: $*" >&2
    cat err.txt >&2
    exit 2
  fi
  t1=${EPOCHREALTIME/./}
  LAST_NS=$(((t1 - t0) * 1000))
  LAST_KB=$(tail -n 1 rss.txt)
}
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
secs() { awk -v n="$1" -v d="$2" 'BEGIN { printf "%.3f", n / 1e9 / d }'; }  # seconds / d
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# row LABELS -- OURS... -- THEM1... [-- THEM2...]
# LABELS names the rows, one for each yardstick, separated by "|". All
# commands run in turn; a row compares ours with one yardstick. DIV divides
# the times in seconds (2 for the batch of 2000 files: milliseconds a file).
DIV=1
row() {
  local labels=$1; shift; shift
  local -a cmds=() starts=() lens=()
  local n=0 cur=()
  while (($#)); do
    if [ "$1" = "--" ]; then
      starts+=(${#cmds[@]}); lens+=(${#cur[@]}); cmds+=("${cur[@]}"); cur=(); n=$((n + 1))
    else
      cur+=("$1")
    fi
    shift
  done
  starts+=(${#cmds[@]}); lens+=(${#cur[@]}); cmds+=("${cur[@]}"); n=$((n + 1))
  # With a baseline, its copies of our commands (the first, and any
  # yardstick that is ours too) run in the same turns, after the others;
  # bk[k] is the command whose time stands for command k in the baseline.
  local -a bk
  local yard=$n k
  for ((k = 0; k < yard; k++)); do bk[k]=$k; done
  local based=
  if [ -n "$BASE" ]; then
    based=1
    for ((k = 0; k < yard; k++)); do
      local -a b=("${cmds[@]:${starts[k]}:${lens[k]}}")
      if [ $k -eq 0 ] || [[ "${b[*]}" == *"$BIN/"* ]]; then
        b=("${b[@]/#$BIN/$BASE}")
        # A baseline that cannot do this row (a compression it did not
        # read yet) is left out of it.
        if ! "${b[@]}" >/dev/null 2>&1; then based=; n=$yard; break; fi
        bk[k]=$n
        starts+=(${#cmds[@]}); lens+=(${#b[@]}); cmds+=("${b[@]}"); n=$((n + 1))
      fi
    done
  fi
  local -a times mems
  local i r
  for ((k = 0; k < n; k++)); do one "${cmds[@]:${starts[k]}:${lens[k]}}"; done  # warm-up
  for ((r = 0; r < RUNS; r++)); do
    for ((k = 0; k < n; k++)); do
      one "${cmds[@]:${starts[k]}:${lens[k]}}"
      times[k]="${times[k]:-} $LAST_NS"
      mems[k]="${mems[k]:-} $LAST_KB"
    done
  done
  local -a mt mm
  for ((k = 0; k < n; k++)); do
    # shellcheck disable=SC2086
    mt[k]=$(median ${times[k]}); mm[k]=$(median ${mems[k]})
  done
  local label extra
  IFS='|' read -r -a names <<<"$labels"
  for ((k = 1; k < yard; k++)); do
    label=${names[k - 1]}
    extra=
    if [ -n "$based" ]; then
      local b0=${bk[0]} bt=${bk[k]}
      extra=$(printf ' %8s | %5s | %7s |' "$(secs "${mt[b0]}" $DIV)" "$(ratio "${mt[b0]}" "${mt[bt]}")" "$(mib "${mm[b0]}")")
    elif [ -n "$BASE" ]; then
      extra=$(printf ' %8s | %5s | %7s |' - - -)
    fi
    printf '| %-14s | %8s | %8s | %5s | %7s | %7s |%s\n' "$label" "$(secs "${mt[0]}" $DIV)" "$(secs "${mt[k]}" $DIV)" \
      "$(ratio "${mt[0]}" "${mt[k]}")" "$(mib "${mm[0]}")" "$(mib "${mm[k]}")" "$extra"
  done
}

# The head of a table of rows.
table_head() {
  if [ -n "$BASE" ]; then
    echo '| row            |  ours s  | theirs s | ratio | ours MiB| theirs MiB| before s | before ratio | before MiB |'
    echo '|----------------|----------|----------|-------|---------|---------|----------|-------|---------|'
  else
    echo '| row            |  ours s  | theirs s | ratio | ours MiB| theirs MiB|'
    echo '|----------------|----------|----------|-------|---------|---------|'
  fi
}

T=$BIN/tagtoraw
R=$BIN/rawtotag
CAT_OUT=(sh -c 'exec cat floor.bin > cat.out')
CAT_IN=(sh -c 'exec cat big.Q0 > /dev/null')
echo "tagtoraw and rawtotag against libtiff's tools and cat: median of $RUNS interleaved runs (s), ratio ours/theirs, peak RSS (MiB)"
echo
table_head
row 'none|none/cat' -- "$T" none.tif out.Q0 -- tiffcp -c none none.tif out.tif -- "${CAT_OUT[@]}"
row packbits -- "$T" packbits.tif out.Q0 -- tiffcp -c none packbits.tif out.tif
row 'lzw photo|lzw photo/cat' -- "$T" lzw.tif out.Q0 -- tiffcp -c none lzw.tif out.tif -- "${CAT_OUT[@]}"
row 'lzw flat|lzw flat/cat' -- "$T" lzwflat.tif out.Q0 -- tiffcp -c none lzwflat.tif out.tif -- "${CAT_OUT[@]}"
row 'lzw+pred|lzw+pred/cat' -- "$T" lzwpred.tif out.Q0 -- tiffcp -c none lzwpred.tif out.tif -- "${CAT_OUT[@]}"
row 'cmyk|cmyk/cat' -- "$T" cmyk.tif out.Q0 -- tiff2rgba -n cmyk.tif out.tif -- "${CAT_OUT[@]}"
row 'g3 page' -- "$T" g3.tif out.Q0 -- tiff2rgba -n g3.tif out.tif
row 'g4 page' -- "$T" g4.tif out.Q0 -- tiff2rgba -n g4.tif out.tif
row 'g3-2d page' -- "$T" g32d.tif out.Q0 -- tiff2rgba -n g32d.tif out.tif
row zip -- "$T" zip.tif out.Q0 -- tiffcp -c none zip.tif out.tif
row zip+pred -- "$T" zippred.tif out.Q0 -- tiffcp -c none zippred.tif out.tif
row jpeg -- "$T" jpeg.tif out.Q0 -- tiffcp -c none jpeg.tif out.tif
# With libvips installed, its copy into its own raw format (.v), which
# converts nothing: LZW on one thread, CMYK with its default threads.
if command -v vips >/dev/null; then
  row 'lzw photo/vips1' -- "$T" lzw.tif out.Q0 -- env VIPS_CONCURRENCY=1 vips copy lzw.tif out.v
  row 'lzw flat/vips1' -- "$T" lzwflat.tif out.Q0 -- env VIPS_CONCURRENCY=1 vips copy lzwflat.tif out.v
  row 'cmyk/vips' -- "$T" cmyk.tif out.Q0 -- vips copy cmyk.tif out.v
  rm -f out.v
fi
# The batch writes into an empty folder each time (overwriting 2000 files
# would time the file system's truncation instead); "true" is the floor of
# starting 2000 processes.
DIV=2 PRE='rm -f batch/out*'
row 'batch ms/file|batch/true' -- xargs -a batch/ours.txt -n 2 "$T" -- xargs -a batch/theirs.txt -n 2 tiffcp -c none \
  -- xargs -a batch/ours.txt -n 2 true
DIV=1 PRE=
row rawtotag -- "$R" -CR big.Q0 out.TIF -- raw2tiff -c none -w $W -l $H -b 3 -p rgb big.Q0 out.tif
row '-CB dither/in' -- "$R" -CB big.Q0 out.TIF -- "${CAT_IN[@]}"
row '-CB p-tile/in' -- "$R" -CB -RE1 big.Q0 out.TIF -- "${CAT_IN[@]}"
row '-CS / -CR' -- "$R" -CS big.Q0 out.TIF -- "$R" -CR big.Q0 out2.TIF
row '-CG / -CR' -- "$R" -CG big.Q0 out.TIF -- "$R" -CR big.Q0 out2.TIF
row '-CG4 / -CR' -- "$R" -CG -S4 big.Q0 out.TIF -- "$R" -CR big.Q0 out2.TIF
rm -f out.Q0 out.FAL out.tif out.TIF out2.TIF cat.out err.txt batch/out*

echo
echo "peak RSS of our programs, small (64 x 64) and large ($W x $H) image, median of $RUNS runs (MiB)"
echo
echo '| program           | small | large | difference |'
echo '|-------------------|-------|-------|------------|'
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
  printf '| %-17s | %5s | %5s | %10s |\n' "$label" "$(mib "$a")" "$(mib "$b")" "$(mib $((b - a)))"
}
for d in "$BIN" $BASE; do
  who=$([ "$d" = "$BIN" ] && echo "" || echo " (before)")
  memrow "tagtoraw$who" "$d/tagtoraw" small.tif s.Q0 -- "$d/tagtoraw" none.tif l.Q0
  memrow "rawtotag$who" "$d/rawtotag" -CR small.Q0 s.TIF -- "$d/rawtotag" -CR big.Q0 l.TIF
done
memrow zip/8k "$T" zip64.tif s.Q0 -- "$T" zip8k.tif l.Q0
memrow jpeg/8k "$T" jpeg64.tif s.Q0 -- "$T" jpeg8k.tif l.Q0
memrow g4/8k "$T" g464.tif s.Q0 -- "$T" g48k.tif l.Q0
rm -f s.Q0 s.FAL l.Q0 l.FAL s.TIF l.TIF rss.txt

# ---- the layouts ----
echo
echo "tagtoraw on tiles, 16-bit grey and separate planes against tiffcp -c none: median of $RUNS interleaved runs (s), ratio ours/theirs, peak RSS (MiB)"
echo
table_head
row 'tiled lzw rgb' -- "$T" tiled.tif out.Q0 -- tiffcp -c none tiled.tif out.tif
row 'tiled grey16' -- "$T" g16tiled.tif out.Q0 -- tiffcp -c none g16tiled.tif out.tif
row 'strips grey16' -- "$T" g16strips.tif out.Q0 -- tiffcp -c none g16strips.tif out.tif
row 'separate rgb' -- "$T" planar.tif out.Q0 -- tiffcp -c none planar.tif out.tif
rm -f out.Q0 out.FAL out.tif err.txt
echo
echo "peak RSS of tagtoraw on the tiled images and their first rows (the same width), median of $RUNS runs (MiB)"
echo
echo '| image             | short | tall  | difference |'
echo '|-------------------|-------|-------|------------|'
memrow 'rgb' "$T" tiledshort.tif s.Q0 -- "$T" tiled.tif l.Q0
memrow 'grey16' "$T" g16tiledshort.tif s.Q0 -- "$T" g16tiled.tif l.Q0
rm -f s.Q0 s.FAL l.Q0 l.FAL rss.txt

# How rawtotag reads and writes: read calls on the input for every 10
# rows, and the sizes of the writes to the output file.
if command -v strace >/dev/null; then
  echo
  echo "system calls of rawtotag -CR on the $W x $H image"
  echo
  for d in "$BIN" $BASE; do
    strace -e trace=openat,read,write -e signal=none -o st.txt "$d/rawtotag" -CR big.Q0 out.TIF >/dev/null 2>&1
    who=$([ "$d" = "$BIN" ] && echo ours || echo before)
    awk '
      /^openat\(/ { split($0, a, "= "); fd = a[length(a)] + 0
                    if (fd == infd) infd = -1
                    delete outfd[fd]
                    if ($0 ~ /"big\.Q0"/) infd = fd
                    if ($0 ~ /O_CREAT/ || $0 ~ /"out\.TIF"/) outfd[fd] = 1 }
      /^read\(/ { fd = substr($1, 6) + 0; split($0, a, "= "); if (fd == infd && a[length(a)] + 0 > 0) print "r" }
      /^write\(/ { fd = substr($1, 7) + 0; split($0, a, "= "); if (fd in outfd) print a[length(a)] + 0 }
    ' st.txt >calls.txt
    reads=$(grep -c '^r' calls.txt || true)
    grep -v '^r' calls.txt | sort -n >writes.txt
    nw=$(wc -l <writes.txt)
    med=$(sed -n "$(((nw + 1) / 2))p" writes.txt)
    small=$(awk '$1 < 65536' writes.txt | wc -l)
    printf '%-6s: %d reads of the input for %d rows (%.2f for every 10 rows); %d writes to the output, median %s bytes, %d under 64 KiB\n' \
      "$who" "$reads" "$H" "$(awk -v r="$reads" -v h="$H" 'BEGIN { print 10 * r / h }')" "$nw" "${med:-0}" "$small"
  done
  rm -f st.txt calls.txt writes.txt out.TIF
  # What a small conversion asks of the system besides starting: every
  # call of tagtoraw on the 64 x 64 image (start-up included), the files it
  # opens and its reads; and the reads and writes of the JPEG image, whose
  # strips of 16 rows are too large for one block of memory.
  echo
  echo "system calls of tagtoraw on the 64 x 64 image and on the 2000 x 2000 JPEG image"
  echo
  for d in "$BIN" $BASE; do
    who=$([ "$d" = "$BIN" ] && echo ours || echo before)
    rm -f s.Q0 s.FAL
    strace -o st.txt "$d/tagtoraw" small.tif s.Q0 >/dev/null 2>&1 || true
    calls=$(grep -vc '^+++' st.txt || true)
    opens=$(grep -c '^openat(' st.txt || true)
    reads=$(grep -c '^read(' st.txt || true)
    strace -e trace=read,write -e signal=none -o st.txt "$d/tagtoraw" jpeg.tif j.Q0 >/dev/null 2>&1 || true
    jr=$(grep -c '^read(' st.txt || true)
    jw=$(grep -c '^write(' st.txt || true)
    printf '%-6s: 64 x 64: %d calls, %d opens, %d reads; JPEG: %d reads, %d writes\n' "$who" "$calls" "$opens" "$reads" "$jr" "$jw"
  done
  rm -f st.txt s.Q0 s.FAL j.Q0 j.FAL
else
  echo
  echo "(strace is not installed: the read and write counts are left out)"
fi
