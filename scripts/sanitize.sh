#!/usr/bin/env bash
# Sanitizer runs in build folders of their own:
#   asan  AddressSanitizer + UndefinedBehaviorSanitizer (build-asan): every test label, the
#         window tests and the hostile-file corpus included, then the app's own start and quit;
#   tsan  ThreadSanitizer (build-tsan): the same, every test and the app's start and quit.
# Any report fails the run.   bash scripts/sanitize.sh [asan|tsan|all]   (default all)
# Extra arguments go to ctest (say -L audio, or -LE gui to leave the window tests out).
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-all}"
shift || true
JOBS="${VELTO_JOBS:-3}"
TEST_JOBS="${VELTO_TEST_JOBS:-3}"
bash scripts/install-deps.sh
X=(xvfb-run -a -s "-screen 0 1920x1200x24")
status=0

if [ "$mode" = asan ] || [ "$mode" = all ]; then
  VELTO_BUILD_DIR=build-asan VELTO_JOBS="$JOBS" bash scripts/build.sh -DVELTO_ASAN=ON -DVELTO_BUILD_BENCH=OFF
  export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:halt_on_error=1"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
  "${X[@]}" bash scripts/ctest-in-x.sh build-asan -j "$TEST_JOBS" "$@" || status=1
  "${X[@]}" bash scripts/app-start-quit.sh build-asan/Velto_artefacts/Release/Velto || status=1
  unset ASAN_OPTIONS UBSAN_OPTIONS
fi

if [ "$mode" = tsan ] || [ "$mode" = all ]; then
  VELTO_BUILD_DIR=build-tsan VELTO_JOBS="$JOBS" bash scripts/build.sh -DVELTO_TSAN=ON -DVELTO_BUILD_BENCH=OFF
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
  # No X shared-memory images: TSan does not see shmat, so a segment attached where a
  # finished thread's stack was keeps that stack's shadow, and the first paint into it
  # is reported as a race with the dead thread. Windows draw through plain XPutImage.
  XT=(xvfb-run -a -s "-screen 0 1920x1200x24 -extension MIT-SHM")
  "${XT[@]}" bash scripts/ctest-in-x.sh build-tsan -j "$TEST_JOBS" "$@" || status=1
  "${XT[@]}" bash scripts/app-start-quit.sh build-tsan/Velto_artefacts/Release/Velto || status=1
fi
exit $status
