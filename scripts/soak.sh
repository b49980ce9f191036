#!/usr/bin/env bash
# Runs the operator soak for any seed and length:
#   scripts/soak.sh SEED FRAMES [direct|gpu|both] [build folder]
# as CI runs it (stepped output, X and GL in software, a private D-Bus
# session), without CI's three seeds. The first difference prints the seed,
# the actions up to it and the frames around it.
# The output is written to a file and read back at the end; a long run may
# keep to the frames in memory with VANTELO_SOAK_FILE=0 (the file takes
# about 35 kB a frame).
set -euo pipefail
if [[ $# -lt 2 ]]; then
  echo "usage: $0 SEED FRAMES [direct|gpu|both] [build folder]" >&2
  exit 2
fi
seed=$1 frames=$2 engine=${3:-both}
build=${4:-$(cd "$(dirname "$0")/.." && pwd)/build}
case $engine in
  direct) filter='*/DirectEngineSeed1' ;;
  gpu) filter='*/GPUEngineSeed1' ;;
  both) filter='*/*EngineSeed1' ;;
  *) echo "engine: direct, gpu or both" >&2; exit 2 ;;
esac
program=$build/soak-bundle/tests_soak
[[ -x $program ]] || { echo "no $program: build the tests_soak target first" >&2; exit 1; }
bash "$(dirname "$0")/make-fixtures.sh" "$build/fixtures" >/dev/null
export VANTELO_FIXTURES_DIR=$build/fixtures VANTELO_SOAK_SEED=$seed VANTELO_SOAK_FRAMES=$frames
export QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1
exec dbus-run-session -- xvfb-run -a -s "-noreset -screen 0 1920x1080x24" \
  "$program" --gtest_filter="Seeds/OperatorSoak.$filter"
