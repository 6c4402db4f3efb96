#!/usr/bin/env bash
# rawtotag benchmark: the time of a whole conversion of one raw RGB image of
# 2000 x 2000 pixels (12 000 000 bytes, with its .FAL side file), written
# uncompressed, against libtiff's raw2tiff -c none on the same image.
#
#   bench/rawtotag_bench.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR defaults to build (the program is BUILD_DIR/bin/rawtotag), RUNS
# to 7 (at least 5). Three commands run in turn, interleaved (A B C A B C
# ...), so that a drift of the machine's speed touches all of them alike:
#   A  rawtotag, "Class R"               (-CR)
#   B  rawtotag, "Class G 8 BitsSample"  (-CG)
#   C  raw2tiff -c none -w 2000 -l 2000 -b 3 -p rgb (interleaved RGB)
# For each the median wall time of the runs is printed, with the peak
# resident memory of the last run when /usr/bin/time is there, and the
# ratios A/C and B/C of the medians (the goal is at most 1.0).
# Needs bash, date with nanoseconds, sort, head and raw2tiff.
set -euo pipefail

build=${1:-build}
runs=${2:-7}
(( runs >= 5 )) || runs=5
rawtotag="$(cd "$build" && pwd)/bin/rawtotag"
[[ -x $rawtotag ]] || { echo "no rawtotag in $build/bin" >&2; exit 2; }
command -v raw2tiff >/dev/null || { echo "raw2tiff is not installed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c 12000000 /dev/urandom > pic.Q0
printf 'F_ALL(V1.00)\r\n 2000  2000     0     0\r\n   1.00   255   255   255   0\r\n' > pic.FAL

cmd_a=("$rawtotag" -CR pic.Q0 a)
cmd_b=("$rawtotag" -CG pic.Q0 b)
cmd_c=(raw2tiff -c none -w 2000 -l 2000 -b 3 -p rgb pic.Q0 c.tif)

# nanoseconds of one run, its output thrown away
time_one() {
  local t0 t1
  t0=$(date +%s%N)
  "$@" > /dev/null 2>&1
  t1=$(date +%s%N)
  echo $(( t1 - t0 ))
}

median() { printf '%s\n' "$@" | sort -n | head -n $(( ($# + 1) / 2 )) | tail -n 1; }

peak() {
  if [[ -x /usr/bin/time ]]; then
    /usr/bin/time -o peak.txt -f '%M' "$@" > /dev/null 2>&1
    tail -n 1 peak.txt
  else
    echo "?"
  fi
}

# one warm-up run of each
for c in a b c; do
  declare -n cmd="cmd_$c"
  "${cmd[@]}" > /dev/null 2>&1
done

ta=() tb=() tc=()
for (( i = 0; i < runs; ++i )); do
  ta+=("$(time_one "${cmd_a[@]}")")
  tb+=("$(time_one "${cmd_b[@]}")")
  tc+=("$(time_one "${cmd_c[@]}")")
done
ma=$(median "${ta[@]}")
mb=$(median "${tb[@]}")
mc=$(median "${tc[@]}")

ms() { awk -v n="$1" 'BEGIN { printf "%.1f", n / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

echo "2000 x 2000 RGB, $runs runs each, interleaved; median wall time, peak resident memory"
printf '%-34s %9s ms  %8s KiB\n' "rawtotag -CR (Class R)" "$(ms "$ma")" "$(peak "${cmd_a[@]}")"
printf '%-34s %9s ms  %8s KiB\n' "rawtotag -CG (Class G 8 BitsSample)" "$(ms "$mb")" "$(peak "${cmd_b[@]}")"
printf '%-34s %9s ms  %8s KiB\n' "raw2tiff -c none" "$(ms "$mc")" "$(peak "${cmd_c[@]}")"
echo "ratio Class R / raw2tiff: $(ratio "$ma" "$mc")"
echo "ratio Class G / raw2tiff: $(ratio "$mb" "$mc")"
