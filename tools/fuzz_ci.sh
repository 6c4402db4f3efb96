#!/usr/bin/env bash
# The sanitizer and fuzzing stage of CI:
#  1. builds the library, the programs and the tests with clang under
#     AddressSanitizer and UndefinedBehaviorSanitizer (LeakSanitizer on)
#     and runs the whole test suite there;
#  2. builds the libFuzzer targets, makes their seed corpora and runs each
#     target for a bounded time, replaying its seeds and the regression
#     inputs first.
# Fails on any test failure, crash, hang, sanitizer report or leak; the
# input of a finding is kept in $TW_FUZZ_OUT/artifacts.
#
# usage: tools/fuzz_ci.sh            (from anywhere)
# environment: FUZZ_SECONDS  fuzzing time per target (default 60)
#              JOBS          parallel build and test jobs (default nproc)
#              TW_FUZZ_OUT   work folder (default build-fuzz-work in the tree)
#              FUZZ_ONLY=1   skip step 1
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
JOBS=${JOBS:-$(nproc)}
OUT=${TW_FUZZ_OUT:-$ROOT/build-fuzz-work}
ASAN_BUILD=$ROOT/build-asan
FUZZ_BUILD=$ROOT/build-fuzz
export CC=clang CXX=clang++
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

say() { printf '\n==== %s\n' "$*"; }
fail() { printf '\nfuzz_ci: FAILED: %s\n' "$*"; exit 1; }

cd "$ROOT"
# clang with its sanitizer and fuzzer run-time libraries (Debian names).
if ! command -v clang++ >/dev/null || ! echo 'int main(){}' | clang++ -x c++ -fsanitize=fuzzer-no-link,address -o /dev/null - 2>/dev/null; then
  apt-get update -qq || true
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang libclang-rt-14-dev >/dev/null 2>&1 ||
    fail "clang and its sanitizer run-time libraries cannot be installed"
fi
if [ "${FUZZ_ONLY:-0}" != 1 ]; then
  say "sanitizer build"
  cmake -S . -B "$ASAN_BUILD" -DTAGWORK_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || fail "configure $ASAN_BUILD"
  cmake --build "$ASAN_BUILD" -j "$JOBS" >"$ASAN_BUILD.log" 2>&1 || { tail -40 "$ASAN_BUILD.log"; fail "build $ASAN_BUILD"; }
  say "test suite under the sanitizers"
  ctest --test-dir "$ASAN_BUILD" -j "$JOBS" --output-on-failure --timeout 600 || fail "test suite under the sanitizers"
fi

say "fuzz build"
cmake -S . -B "$FUZZ_BUILD" -DTAGWORK_FUZZ=ON -DTAGWORK_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null ||
  fail "configure $FUZZ_BUILD"
cmake --build "$FUZZ_BUILD" -j "$JOBS" >"$FUZZ_BUILD.log" 2>&1 || { tail -40 "$FUZZ_BUILD.log"; fail "build $FUZZ_BUILD"; }

say "seed corpora"
rm -rf "$OUT"
mkdir -p "$OUT/artifacts"
# The programs the seed tool runs: the sanitizer build's when there is one,
# else the fuzz build's (it builds them too).
BIN=$ASAN_BUILD/bin
[ -x "$BIN/rawtotag" ] || BIN=$FUZZ_BUILD/bin
"$ROOT/tools/make_fuzz_seeds.sh" "$FUZZ_BUILD" "$BIN" "$OUT/seeds" || fail "seed corpora"
# Every input a fuzzer has found is replayed by the target it belongs to
# (file names begin with the target's kind).
for f in "$ROOT"/tests/data/regress/*; do
  [ -f "$f" ] || continue
  case $(basename "$f") in
    side_*) cp "$f" "$OUT/seeds/side/" ;;
    header_*) cp "$f" "$OUT/seeds/header/" ;;
    *) cp "$f" "$OUT/seeds/tiff/" ;;
  esac
done

status=0
run_target() {  # run_target NAME SEEDS MAX_LEN
  local name=$1 seeds=$2 maxlen=$3
  local corpus=$OUT/corpus/$name
  mkdir -p "$corpus"
  say "fuzz_$name: replay of $(ls "$seeds" | wc -l) seeds, then ${FUZZ_SECONDS} s"
  if ! (cd "$OUT" && "$FUZZ_BUILD/fuzz/fuzz_$name" -max_total_time="$FUZZ_SECONDS" -timeout=10 -handle_xfsz=0 \
      -rss_limit_mb=2048 -malloc_limit_mb=512 -max_len="$maxlen" -print_final_stats=1 \
      -artifact_prefix="$OUT/artifacts/$name-" "$corpus" "$seeds" >"$OUT/$name.log" 2>&1); then
    tail -60 "$OUT/$name.log"
    echo "fuzz_$name: finding kept in $OUT/artifacts:"
    ls -l "$OUT/artifacts" | grep " $name-" || true
    status=1
  else
    grep -E "^stat::number_of_executed_units|^stat::new_units_added" "$OUT/$name.log" | sed "s/^/fuzz_$name /"
  fi
}

run_target decode "$OUT/seeds/tiff" 65536
run_target dump "$OUT/seeds/tiff" 65536
run_target check "$OUT/seeds/tiff" 65536
run_target report "$OUT/seeds/tiff" 65536
run_target sidefile "$OUT/seeds/side" 4096
run_target header "$OUT/seeds/header" 4096

[ $status = 0 ] || fail "a fuzz target found an input (see above)"
say "fuzz_ci: all targets ran clean"
