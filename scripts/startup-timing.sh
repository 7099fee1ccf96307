#!/usr/bin/env bash
# Times the real binary from process start to the first rows painted, over a generated
# library with every RMS level still to measure (the back-fill pending), beside the same
# binary over a small library (the baseline). The starts alternate, so both see the same
# machine load.
#   usage: scripts/startup-timing.sh [BINARY]
#   ROWS  library size (default 1000000)     BASE_ROWS  baseline library size (default 1000)
#   RUNS  starts of each to time (default 5)
#   LIBRARIES  a folder to keep the generated libraries in: made on the first run, copied
#              afresh for each later run (a large one takes minutes to generate)
#   WAIT_SECONDS  how long a start may take before it counts as failed (default 30)
#   MISSING_INDEXES=1  every start of the large library finds all of SAMPLES' indexes missing, as
#              an import cut short leaves it (they are dropped before each of its starts, untimed)
#   COLUMNS_TIMING=1  also wait for the columns lists are answered from and print, per large start,
#              the time from the first paint until the search paths are in and until the
#              columns serve counts and every order
# Needs an X display: uses $DISPLAY when set, else starts Xvfb with openbox.
# Prints each start's time, both medians and their ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/Velto_artefacts/Release/Velto}
rows=${ROWS:-1000000}
base_rows=${BASE_ROWS:-1000}
runs=${RUNS:-5}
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

now_ms() { date +%s%3N; }

# Starts the app with HOME=$1, waits for `pattern` ($2) in its output (or its window when
# empty), closes it. Prints the milliseconds from start to the line's time stamp.
run_once() {
  local home=$1 pattern=$2 log=$work/app.log
  : >"$log"
  local start
  start=$(now_ms)
  HOME=$home VELTO_STARTUP_TIMING=1 "$bin" >"$log" 2>&1 &
  local pid=$!
  local painted=""
  for _ in $(seq $(( ${WAIT_SECONDS:-30} * 20 ))); do
    if [ -n "$pattern" ]; then
      painted=$(sed -n "s/^$pattern \([0-9]*\) ms$/\1/p" "$log" | head -1)
      [ -n "$painted" ] && break
    elif wmctrl -l 2>/dev/null | grep -q ' Velto$'; then
      break
    fi
    sleep 0.05
  done
  if [ -n "$pattern" ] && [ -n "$painted" ] && [ "${COLUMNS_TIMING:-}" = 1 ] && [ "$home" = "$work/big" ]; then
    for _ in $(seq 600); do
      grep -q "^velto: columns serve every order at" "$log" && break
      sleep 0.05
    done
    local stage
    for stage in "search paths in" "columns serve counts" "columns serve every order"; do
      local at
      at=$(sed -n "s/^velto: $stage at \([0-9]*\) ms$/\1/p" "$log" | head -1)
      [ -n "$at" ] && echo "  $stage $((at - painted)) ms after the first paint" >&2
    done
  fi
  sleep 0.5
  wmctrl -c Velto 2>/dev/null || true
  for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ -n "$painted" ] && echo $((painted - start))
  return 0
}

# A library of $2 rows under HOME=$1: the schema from a first start, then the rows
# written straight into the file.
make_library() {
  local home=$1 count=$2
  mkdir -p "$home"
  echo "creating a library of $count rows"
  run_once "$home" "" >/dev/null
  local db=$home/.config/Velto/velto.db
  [ -f "$db" ] || { echo "no library at $db"; exit 1; }
  python3 scripts/fill-library.py "$db" "$count"
}

# A kept library is copied, so every run starts from the same untouched file.
kept_library() {
  local home=$1 count=$2 keep=${LIBRARIES:-}
  if [ -z "$keep" ]; then make_library "$home" "$count"; return; fi
  local store=$keep/home-$count
  if [ ! -f "$store/.config/Velto/velto.db" ]; then
    make_library "$store" "$count"
  fi
  mkdir -p "$home"
  cp -a "$store/." "$home/"
}

kept_library "$work/big" "$rows"
kept_library "$work/base" "$base_rows"

big=() base=()
for i in $(seq "$runs"); do
  for which in big base; do
    if [ "${MISSING_INDEXES:-}" = 1 ] && [ "$which" = big ]; then
      python3 - "$work/big/.config/Velto/velto.db" <<'EOF'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
for (name,) in db.execute("SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='SAMPLES' AND sql IS NOT NULL").fetchall():
    db.execute("DROP INDEX %s" % name)
db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
EOF
    fi
    t=$(run_once "$work/$which" "velto: first rows painted at")
    [ -n "$t" ] || { echo "start $i ($which): no rows painted"; cat "$work/app.log"; exit 1; }
    echo "start $i ($which): first rows painted after $t ms"
    if [ "$which" = big ]; then big+=("$t"); else base+=("$t"); fi
  done
done

median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
mb=$(median "${big[@]}")
ms=$(median "${base[@]}")
echo "median: $mb ms at $rows rows, $ms ms at $base_rows rows (baseline); ratio $(python3 -c "print(round($mb / $ms, 2))")"
python3 - "$work/big/.config/Velto/velto.db" <<'EOF'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
print("levels still pending in the large library after the starts:", db.execute("SELECT COUNT(*) FROM SAMPLES WHERE RMS_PEAK <= 0").fetchone()[0])
EOF
