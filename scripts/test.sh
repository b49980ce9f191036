#!/usr/bin/env bash
# Sets up the machine, builds, and runs the whole test suite.
#
#   scripts/test.sh [--sanitize=address|thread] [ctest options...]
#
# The suite runs inside a private D-Bus session bus and a virtual X display
# (OpenGL through Mesa), both started here.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

setup_args=()
ctest_args=()
build_dir="$here/build"
for arg in "$@"; do
  case "$arg" in
    --sanitize=*) setup_args+=("$arg"); build_dir="$here/build-${arg#--sanitize=}" ;;
    *) ctest_args+=("$arg") ;;
  esac
done

bash "$here/scripts/setup.sh" "${setup_args[@]}"

jobs="$(nproc)"
export QT_QPA_PLATFORM=xcb
export LIBGL_ALWAYS_SOFTWARE=1
# Sanitizer reports fail the test that triggers them.
# Leaks are not checked by default: telling one inside a system library (see
# scripts/lsan.supp) from one of ours needs whole allocation stacks, which
# makes the GL tests thirty times slower. A leak run:
#   ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0:abort_on_error=1 scripts/test.sh --sanitize=address
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$here/scripts/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# Only our code is instrumented: the C library calls that uninstrumented
# libraries make themselves are not checked (see scripts/tsan.supp).
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=$here/scripts/tsan.supp}"

# The display server must not reset when its last client leaves: the tests
# connect one after another, and one connecting during a reset is refused
# ("could not connect to display").
exec dbus-run-session -- xvfb-run -a -s "-noreset -screen 0 1920x1080x24" \
  ctest --test-dir "$build_dir" -j "$jobs" --output-on-failure --timeout 300 \
  "${ctest_args[@]}"
