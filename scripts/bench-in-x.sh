#!/usr/bin/env bash
# Runs build/velto_bench inside an X session (started by xvfb-run) with a window manager,
# which the benchmarks that drive the real window need for focus, menus and keys:
#   xvfb-run -a -s "-screen 0 1920x1200x24" bash scripts/bench-in-x.sh build --benchmark_filter=MessageThreadStalls
set -uo pipefail
BUILD_DIR="$1"; shift
openbox >/dev/null 2>&1 &
wm=$!
sleep 1
"$BUILD_DIR/velto_bench" "$@"
rc=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit $rc
