#!/usr/bin/env bash
# Sanitizer runs in build folders of their own:
#   asan  AddressSanitizer + UndefinedBehaviorSanitizer (build-asan): the hostile-file corpus
#         and the analysis and audio tests;
#   tsan  ThreadSanitizer (build-tsan): the whole test suite, the window tests included.
# Any report fails the run.   bash scripts/sanitize.sh [asan|tsan|all]   (default all)
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-all}"
JOBS="${VELTO_JOBS:-3}"
TEST_JOBS="${VELTO_TEST_JOBS:-3}"
bash scripts/install-deps.sh

if [ "$mode" = asan ] || [ "$mode" = all ]; then
  VELTO_BUILD_DIR=build-asan VELTO_JOBS="$JOBS" bash scripts/build.sh -DVELTO_ASAN=ON -DVELTO_BUILD_BENCH=OFF
  export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:halt_on_error=1"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
  xvfb-run -a -s "-screen 0 1920x1200x24" bash scripts/ctest-in-x.sh build-asan -j "$TEST_JOBS" -L "analysis|audio"
fi

if [ "$mode" = tsan ] || [ "$mode" = all ]; then
  VELTO_BUILD_DIR=build-tsan VELTO_JOBS="$JOBS" bash scripts/build.sh -DVELTO_TSAN=ON -DVELTO_BUILD_BENCH=OFF
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
  xvfb-run -a -s "-screen 0 1920x1200x24" bash scripts/ctest-in-x.sh build-tsan -j "$TEST_JOBS"
fi
