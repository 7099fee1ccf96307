#!/usr/bin/env bash
# Closes the real binary at random moments of its start over a large generated library
# (every RMS level and fingerprint still to compute, so the back-fills, the start-up
# queries and the folder jobs are all running), and checks every close ends the process
# cleanly: exit code 0, within the limit, and no thread killed by force.
#   usage: scripts/close-at-random.sh [BINARY]
#   ROWS    library size (default 1000000)
#   CLOSES  closes to make (default 50)
#   MAX_MS  latest close after the window appears, in ms (default 8000)
#   LIMIT   seconds a close may take (default 10)
# Needs an X display: uses $DISPLAY when set, else starts Xvfb with openbox.
# Prints one line per close and a summary; exits 1 when any close failed.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/Velto_artefacts/Release/Velto}
rows=${ROWS:-1000000}
closes=${CLOSES:-50}
max_ms=${MAX_MS:-8000}
limit=${LIMIT:-10}
[ -x "$bin" ] || { echo "no binary at $bin (build first)"; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  export DISPLAY=:$((150 + RANDOM % 50))
  Xvfb "$DISPLAY" -screen 0 1600x1000x24 >/dev/null 2>&1 & pids+=($!)
  sleep 1
  openbox >/dev/null 2>&1 & pids+=($!)
  sleep 1
fi

wait_window() {
  for _ in $(seq 600); do
    wmctrl -l 2>/dev/null | grep -q ' Velto$' && return 0
    sleep 0.05
  done
  return 1
}

# Asks the window to close, again every second (a request that comes before the window
# handles them is lost), until the process $1 ends or $2 seconds pass.
close_and_wait() {
  local pid=$1 seconds=$2
  for tick in $(seq $((seconds * 20))); do
    kill -0 "$pid" 2>/dev/null || return 0
    [ $((tick % 20)) -eq 1 ] && { wmctrl -c Velto 2>/dev/null || true; }
    sleep 0.05
  done
  return 1
}

# The schema from a first start, then the rows written straight into the file.
home=$work/home
mkdir -p "$home"
HOME=$home "$bin" >/dev/null 2>&1 & first=$!
wait_window || { echo "the first start showed no window"; exit 1; }
close_and_wait "$first" 20 || { kill -9 "$first"; echo "the first start did not close"; exit 1; }
wait "$first" || true
db=$home/.config/Velto/velto.db
[ -f "$db" ] || { echo "no library at $db"; exit 1; }
echo "creating a library of $rows rows"
python3 scripts/fill-library.py "$db" "$rows"
cp "$db" "$work/pristine.db"

failed=0 slowest=0
for i in $(seq "$closes"); do
  # Every start sees the same library, with all its levels still pending.
  cp "$work/pristine.db" "$db"
  rm -f "$db-wal" "$db-shm"
  log=$work/app.log
  HOME=$home "$bin" >"$log" 2>&1 &
  pid=$!
  wait_window || { echo "close $i: no window"; kill -9 "$pid"; failed=$((failed + 1)); continue; }
  delay=$((RANDOM % max_ms))
  sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
  t0=$(date +%s%3N)
  ended=""
  close_and_wait "$pid" "$limit" && ended=1
  took=$(($(date +%s%3N) - t0))
  [ "$took" -gt "$slowest" ] && slowest=$took
  if [ -z "$ended" ]; then
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "close $i at ${delay} ms: still running after ${limit} s"
    failed=$((failed + 1))
    continue
  fi
  code=0
  wait "$pid" || code=$?
  killed=$(grep -c "killing thread by force" "$log" || true)
  left=$(grep -c "left to end on its own\|stays open for it" "$log" || true)
  note=""
  [ "$left" -gt 0 ] && note=", $left thread(s) left to end on their own"
  echo "close $i at ${delay} ms: exit $code after ${took} ms$note"
  if [ "$code" -ne 0 ] || [ "$killed" -ne 0 ]; then
    failed=$((failed + 1))
    tail -20 "$log"
  fi
done
echo "closes: $closes, failed: $failed, slowest close: $slowest ms"
[ "$failed" -eq 0 ]
