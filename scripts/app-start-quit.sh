#!/usr/bin/env bash
# Starts the built application twice over a fresh home (an empty library, then the library
# and settings the first run left), waits for its window each time, closes it and checks
# that it ends by itself with exit code 0 and nothing on its error output from a sanitizer.
# Needs an X display with a window manager (run it under xvfb-run, as sanitize.sh does).
#   usage: scripts/app-start-quit.sh BINARY
set -uo pipefail
bin=${1:?usage: scripts/app-start-quit.sh BINARY}
[ -x "$bin" ] || { echo "no binary at $bin (build first)"; exit 1; }
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

openbox >/dev/null 2>&1 &
wm=$!
sleep 1
status=0
for run in 1 2; do
  log=$home/run$run.log
  HOME=$home XDG_CONFIG_HOME=$home/config XDG_CACHE_HOME=$home/cache XDG_DATA_HOME=$home/data "$bin" >"$log" 2>&1 &
  pid=$!
  shown=""
  # A sanitizer build starts many times slower than a release build.
  for _ in $(seq 1200); do
    if wmctrl -l 2>/dev/null | grep -q ' Velto$'; then shown=yes; break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$shown" ] && sleep 2
  for _ in $(seq 60); do
    kill -0 "$pid" 2>/dev/null || break
    wmctrl -c Velto 2>/dev/null || true
    sleep 1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "run $run: the app did not end within 60 s of the close request"
    kill -9 "$pid" 2>/dev/null
    status=1
  fi
  wait "$pid"
  rc=$?
  if [ -z "$shown" ]; then echo "run $run: no window titled Velto appeared"; status=1; fi
  if [ "$rc" -ne 0 ]; then echo "run $run: exit code $rc"; status=1; fi
  if grep -qE 'ERROR: AddressSanitizer|runtime error:|WARNING: ThreadSanitizer|ERROR: LeakSanitizer' "$log"; then
    echo "run $run: sanitizer report"; status=1
  fi
  [ "$status" -ne 0 ] && { cat "$log"; break; }
  echo "run $run: started, showed its window and quit cleanly"
done
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit $status
