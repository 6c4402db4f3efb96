#!/usr/bin/env bash
# Makes the seed corpora of the fuzz targets in OUT (one folder per target
# kind): the generator's hand-made images and broken files, files written
# by our rawtotag in every class and layout, files written by libtiff's
# raw2tiff and tiffcp in every compression the library reads (and a few it
# refuses), the real-world corpus, and small side files and header cases.
#
# usage: tools/make_fuzz_seeds.sh FUZZ_BUILD_DIR BIN_DIR OUT
#   FUZZ_BUILD_DIR  build folder configured with -DTAGWORK_FUZZ=ON (holds fuzz/make_seeds)
#   BIN_DIR         folder with the rawtotag program
#   OUT             folder to fill (tiff/, side/, header/ are made in it)
set -euo pipefail

FUZZ_BUILD=$(cd "${1:?fuzz build folder}" && pwd)
BIN=$(cd "${2:?program folder}" && pwd)
OUT=${3:?output folder}
HERE=$(cd "$(dirname "$0")/.." && pwd)
CORPUS=${TW_CORPUS_DIR:-$HERE/tests/data/corpus}

mkdir -p "$OUT/tiff" "$OUT/side" "$OUT/header"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

"$FUZZ_BUILD/fuzz/make_seeds" "$OUT/tiff" >/dev/null

# A small raw RGB picture with its side file.
W=24 H=10
head -c $((W * H * 3)) /dev/urandom >"$WORK/pic.Q0"
printf 'F_ALL(V1.00)\r\n%d %d 0 0\r\n' $W $H >"$WORK/pic.FAL"

n=0
rt() {  # rt NAME OPTIONS...
  local name=$1; shift
  if (cd "$WORK" && "$BIN/rawtotag" "$@" pic.Q0 "$name.TIF" >/dev/null 2>&1); then
    cp "$WORK/$name.TIF" "$OUT/tiff/rt_$name.tif"
    n=$((n + 1))
  fi
}
rt b_mm -CB; rt b_ii_head -CB -B1 -I1; rt b_fill2 -CB -F1; rt b_ptile -CB -RE1; rt b_white -CB -O1
rt g8 -CG; rt g4 -CG -S4 -B1; rt g8_white -CG -O1 -I1
# Palette classes come from an indexed .DJP picture (type 0: own palette).
{ printf 'DJ505J'; printf "\\x$(printf %02x $W)\\000\\x$(printf %02x $H)\\000\\000\\000"; head -c 768 /dev/urandom; head -c $((W * H)) /dev/urandom; } >"$WORK/pal.DJP"
rtd() {  # rtd NAME OPTIONS...
  local name=$1; shift
  if (cd "$WORK" && "$BIN/rawtotag" "$@" pal.DJP "$name.TIF" >/dev/null 2>&1); then
    cp "$WORK/$name.TIF" "$OUT/tiff/rt_$name.tif"
    n=$((n + 1))
  fi
}
rtd p8 -CP; rtd p8_ii_head -CP -B1 -I1; rtd auto -CA
rt r_mm -CR; rt r_ii_head -CR -B1 -I1
rt s_mm -CS; rt s_ii -CS -B1

# libtiff's writers: raw data in, every compression out.
if command -v raw2tiff >/dev/null && command -v tiffcp >/dev/null; then
  raw2tiff -w $W -l $H -b 3 -d byte -p rgb -c none "$WORK/pic.Q0" "$WORK/rgb.tif" >/dev/null 2>&1
  head -c $((W * H)) /dev/urandom >"$WORK/grey.raw"
  raw2tiff -w $W -l $H -b 1 -d byte -p minisblack -c none "$WORK/grey.raw" "$WORK/grey.tif" >/dev/null 2>&1
  for src in rgb grey; do
    for c in none packbits lzw lzw:2 zip zip:2; do
      tag=${c/:/_p}
      tiffcp -c "$c" -r 3 "$WORK/$src.tif" "$OUT/tiff/lt_${src}_$tag.tif" >/dev/null 2>&1 && n=$((n + 1))
    done
    # JPEG wants strips of whole blocks: 8 rows, or 16 for subsampled YCbCr.
    tiffcp -c jpeg -r 16 "$WORK/$src.tif" "$OUT/tiff/lt_${src}_jpeg.tif" >/dev/null 2>&1 && n=$((n + 1))
    tiffcp -c jpeg:r -r 8 -B "$WORK/$src.tif" "$OUT/tiff/lt_${src}_jpeg_r.tif" >/dev/null 2>&1 && n=$((n + 1))
  done
  # Four inks.
  head -c $((W * H * 4)) /dev/urandom >"$WORK/cmyk.raw"
  raw2tiff -w $W -l $H -b 4 -d byte -p separated -c none "$WORK/cmyk.raw" "$WORK/cmyk.tif" >/dev/null 2>&1
  tiffcp -c jpeg -r 8 "$WORK/cmyk.tif" "$OUT/tiff/lt_cmyk_jpeg.tif" >/dev/null 2>&1 && n=$((n + 1))
  if [ -f "$OUT/tiff/rt_b_mm.tif" ]; then
    for c in g3:1d g3:1d:fill g3:2d g3:2d:fill g4 packbits lzw zip; do
      tag=${c//:/_}
      tiffcp -c "$c" "$OUT/tiff/rt_b_mm.tif" "$OUT/tiff/lt_bilevel_$tag.tif" >/dev/null 2>&1 && n=$((n + 1))
    done
    for c in g3:2d g4; do
      tag=${c//:/_}
      tiffcp -c "$c" -f lsb2msb -r 4 "$OUT/tiff/rt_b_mm.tif" "$OUT/tiff/lt_bilevel_${tag}_lsb.tif" >/dev/null 2>&1 &&
        n=$((n + 1))
    done
    # Modified Huffman (Compression 2): g3 1-D without EOLs is the closest
    # libtiff offers from tiffcp; fax2tiff would need fax input.
  fi
  # Tiles with edge tiles, separate planes, and one row a strip.
  for c in none packbits lzw lzw:2 zip; do
    tag=${c/:/_p}
    tiffcp -c "$c" -t -w 16 -l 16 "$WORK/rgb.tif" "$OUT/tiff/lt_rgb_tiled_$tag.tif" >/dev/null 2>&1 && n=$((n + 1))
    tiffcp -c "$c" -p separate -r 3 "$WORK/rgb.tif" "$OUT/tiff/lt_rgb_separate_$tag.tif" >/dev/null 2>&1 && n=$((n + 1))
  done
  tiffcp -c lzw -t -w 16 -l 8 -p separate "$WORK/rgb.tif" "$OUT/tiff/lt_rgb_tiled_separate.tif" >/dev/null 2>&1 && n=$((n + 1))
  tiffcp -c jpeg -t -w 16 -l 16 "$WORK/rgb.tif" "$OUT/tiff/lt_rgb_tiled_jpeg.tif" >/dev/null 2>&1 && n=$((n + 1))
  tiffcp -c lzw -t -w 16 -l 16 "$WORK/grey.tif" "$OUT/tiff/lt_grey_tiled_lzw.tif" >/dev/null 2>&1 && n=$((n + 1))
  tiffcp -r 1 "$WORK/rgb.tif" "$OUT/tiff/lt_rgb_rows.tif" >/dev/null 2>&1 && n=$((n + 1))
  if [ -f "$OUT/tiff/rt_b_mm.tif" ]; then
    for c in g4 packbits; do
      tiffcp -c "$c" -t -w 16 -l 16 "$OUT/tiff/rt_b_mm.tif" "$OUT/tiff/lt_bilevel_tiled_$c.tif" >/dev/null 2>&1 && n=$((n + 1))
    done
  fi
  # raw2tiff's own defaults: PackBits, stored bytes in reverse bit order
  # (FillOrder 2); and 16-bit samples in both byte orders, with and
  # without the predictor.
  raw2tiff -w $W -l $H -b 1 "$WORK/grey.raw" "$OUT/tiff/lt_grey_fill2_packbits.tif" >/dev/null 2>&1 && n=$((n + 1))
  head -c $((W * H * 6)) /dev/urandom >"$WORK/rgb16.raw"
  raw2tiff -w $W -l $H -b 3 -d short -p rgb -c none "$WORK/rgb16.raw" "$WORK/rgb16.tif" >/dev/null 2>&1
  raw2tiff -w $W -l $H -b 1 -d short "$WORK/rgb16.raw" "$OUT/tiff/lt_grey16_fill2.tif" >/dev/null 2>&1 && n=$((n + 1))
  for c in none lzw lzw:2 zip:2; do
    tag=${c/:/_p}
    tiffcp -c "$c" -r 3 "$WORK/rgb16.tif" "$OUT/tiff/lt_rgb16_$tag.tif" >/dev/null 2>&1 && n=$((n + 1))
    tiffcp -B -c "$c" -r 3 "$WORK/rgb16.tif" "$OUT/tiff/lt_rgb16_mm_$tag.tif" >/dev/null 2>&1 && n=$((n + 1))
  done
fi

# The real-world files.
if [ -d "$CORPUS" ]; then
  find "$CORPUS" -name '*.tif*' -size -256k -exec cp {} "$OUT/tiff/" \;
fi

# Side files: the first byte picks .FAL (0), .IPR (1), .DJP (2), .fal (3).
printf '\000F_ALL(V1.00)\r\n640 400 0 0\r\n' >"$OUT/side/fal"
printf '\003F_ALL(V1.00)\r\n-1 -32768 7 8\r\n' >"$OUT/side/fal_lower_signed"
printf '\001320 200 1 2\r\n' >"$OUT/side/ipr"
printf '\0011 2\r\n3 4\r\n' >"$OUT/side/ipr_split"
printf '\005100 50\r\n' >"$OUT/side/ipr_after_bad_fal"
{ printf '\002DJ505J\020\000\010\000\030\000'; } >"$OUT/side/djp24"
{ printf '\002DJ505J\004\000\002\000\000\000'; head -c 768 /dev/urandom; } >"$OUT/side/djp_palette"
{ printf '\002DJ505J\004\000\002\000\010\000'; } >"$OUT/side/djp_grey"
printf '\002DJ505J\000\000' >"$OUT/side/djp_short"

# Header search: the first byte is the count of 160-byte fillers.
printf '\000II*\000\010\000\000\000' >"$OUT/header/at0"
printf '\200xxMM\000*' >"$OUT/header/crossing"
printf '\003II*' >"$OUT/header/cut"
printf '\001nothing here' >"$OUT/header/none"

echo "make_fuzz_seeds: $(ls "$OUT/tiff" | wc -l) TIFF seeds ($n written by the programs), $(ls "$OUT/side" | wc -l) side, $(ls "$OUT/header" | wc -l) header"
