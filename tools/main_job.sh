#!/usr/bin/env bash
# The main job on the bundled sample (samples/sample.tif): dump its
# directory at every level, check it, report and convert it to Q0, and take
# the Q0 image round trips through several TIFF classes; then repair a
# copy of it that has foreign bytes before its header; and write the decoded
# sample as a PPM image (sample.ppm) that any viewer opens. Prints in UTF-8
# unless TAGWORK_CHARSET says otherwise.
#
# usage: tools/main_job.sh [FOLDER]
# Everything it makes is kept in FOLDER (default build/main_job), which is
# named at the end. A folder of an earlier run is replaced; any other folder
# must be empty or new.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=$top/build/bin
out=${1:-$top/build/main_job}
if [ -e "$out" ] && [ ! -f "$out/.main_job" ] && [ -n "$(ls -A "$out" 2>/dev/null)" ]; then
  echo "main_job: $out is not empty and was not made by an earlier run; give another folder" >&2
  exit 1
fi
rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
: >"$out/.main_job"
export TAGWORK_CHARSET=${TAGWORK_CHARSET:-UTF-8}
cp "$top/samples/sample.tif" "$out/"
cd "$out"

step() { printf '\n$ %s\n' "$*"; "$@"; }

step "$bin/tagaudit" -d0 sample.tif
step "$bin/tagaudit" -d1 sample.tif
step "$bin/tagaudit" -d2 sample.tif
step "$bin/tagaudit" -c sample.tif
step "$bin/tagtoraw" -r2 sample.tif
step "$bin/tagtoraw" sample.tif
step "$bin/tagtoraw" sample.tif sample.ppm
for c in R G B S; do
  step "$bin/rawtotag" -c$c sample.Q0 sample_$c.tif
  step "$bin/tagtoraw" sample_$c.tif back_$c.Q0
done
# A file with 128 foreign bytes before its header, repaired by tagmend.
{ head -c 128 /dev/zero | tr '\0' 'x'; cat sample.tif; } > prefixed.tif
PATH=$bin:$PATH step tagmend prefixed.tif
cmp prefixed.tif sample.tif && echo "prefixed.tif is now the sample itself; prefixed.ORG keeps the file as it was."
printf '\n'
cmp sample.Q0 back_R.Q0 && echo "Round trip through Class R: the Q0 image came back byte for byte."
ls -l sample* back_* prefixed*
cat <<EOF

Everything made above is in $out
(sample.ppm is the decoded sample as a PPM image any viewer opens.)
A folder of TIFF files is converted the same way, one file at a time:
  find DIR \\( -iname '*.tif' -o -iname '*.tiff' \\) -exec $bin/tagtoraw {} \\;
EOF
