#!/usr/bin/env bash
# Runs ctest inside an X session (started by xvfb-run) with a window manager.
set -uo pipefail
BUILD_DIR="$1"; shift
openbox >/dev/null 2>&1 &
wm=$!
sleep 1
ctest --test-dir "$BUILD_DIR" --output-on-failure "$@"
rc=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit $rc
