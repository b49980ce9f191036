#!/usr/bin/env bash
# Runs the fuzz targets (fuzz/FuzzTargets.h) under libFuzzer.
#
#   scripts/fuzz.sh [target|all] [seconds]     default: every target, 60 s each
#
# Sets up clang and builds build-fuzz/ (scripts/setup.sh --fuzz), makes the
# media fixtures, then runs each target in a D-Bus session of its own,
# starting from its seeds (made by the program's own writers, and the clips
# of the fixture script for media), its kept cases and what earlier runs
# found (build-fuzz/corpus/<target>/, never committed).
#
# An input that crashes a target, hangs it or runs it out of memory is kept
# as a regression case, fuzz/regressions/<target>/<kind>-<sha1>.hex, which
# the test suite reads back and expects a clean error from (tests/fuzz);
# the run then fails. The closing table gives the executions of each target.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
only="${1:-all}"
seconds="${2:-60}"

bash "$here/scripts/setup.sh" --fuzz
build="$here/build-fuzz"
fixtures="$build/fixtures"
bash "$here/scripts/make-fixtures.sh" "$fixtures"

targets=()
for program in "$build"/fuzz/fuzz_*; do
  [ -f "$program" ] && [ -x "$program" ] || continue
  name="$(basename "$program")"
  name="${name#fuzz_}"
  [ "$only" = all ] || [ "$only" = "$name" ] && targets+=("$name")
done
if ((${#targets[@]} == 0)); then
  echo "fuzz.sh: no target named $only (see $build/fuzz)" >&2
  exit 2
fi

export VANTELO_FIXTURES_DIR="$fixtures"
export QT_QPA_PLATFORM=offscreen
# Qt and the system libraries keep caches for the whole run: leaks are not
# looked for, memory that keeps growing is (-rss_limit_mb).
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# A kept case: the input as hex under a comment saying where it came from.
keep() {
  local target="$1" artifact="$2" kind sum dest
  kind="$(basename "$artifact")"
  kind="${kind%%-*}"
  sum="$(sha1sum "$artifact" | cut -c1-12)"
  dest="$here/fuzz/regressions/$target/$kind-$sum.hex"
  mkdir -p "$(dirname "$dest")"
  {
    echo "# Found by scripts/fuzz.sh ($kind) on $(date -u +%Y-%m-%d); read back by tests/fuzz."
    od -An -v -tx1 "$artifact" | tr -d ' \n' | fold -w 64
    echo
  } > "$dest"
  echo "fuzz.sh: kept $dest"
}

failed=0
summary=()
for target in "${targets[@]}"; do
  program="$build/fuzz/fuzz_$target"
  corpus="$build/corpus/$target"
  seeds="$build/seeds/$target"
  kept="$build/kept/$target"
  artifacts="$build/artifacts/$target"
  log="$build/logs/$target.log"
  rm -rf "$seeds" "$kept" "$artifacts"
  mkdir -p "$corpus" "$seeds" "$kept" "$artifacts" "$(dirname "$log")"
  "$program" --write-seeds="$seeds" > /dev/null
  # Kept cases go in as the bytes they stand for (a pipe stays a name).
  "$program" --write-kept="$here/fuzz/regressions/$target" --to="$kept" > /dev/null
  max_len=65536
  [ "$target" = media ] && max_len=1100000
  echo "fuzz.sh: $target for $seconds s"
  status=0
  dbus-run-session -- "$program" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 -max_len="$max_len" \
    -detect_leaks=0 -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "$seeds" "$kept" \
    > "$log" 2>&1 || status=$?
  executions="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)"
  result=clean
  found=0
  for artifact in "$artifacts"/*; do
    [ -f "$artifact" ] || continue
    keep "$target" "$artifact"
    found=1
  done
  if ((status != 0 || found)); then
    result="FAILED (see $log)"
    failed=1
    tail -40 "$log" >&2
  fi
  summary+=("$(printf '%-26s %12s %10s  %s' "$target" "${executions:-?}" "${rate:-?}" "$result")")
done

echo
printf '%-26s %12s %10s  %s\n' target executions "execs/s" result
printf '%s\n' "${summary[@]}"
exit "$failed"
