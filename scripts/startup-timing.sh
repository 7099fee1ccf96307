#!/usr/bin/env bash
# Times the real binary from process start to the first rows painted, over a generated
# library with every RMS level still to measure (the back-fill pending).
#   usage: scripts/startup-timing.sh [BINARY]
#   ROWS  library size (default 1000000)     RUNS  starts to time (default 5)
# Needs an X display: uses $DISPLAY when set, else starts Xvfb with openbox.
# Prints each start's time and their median.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/Velto_artefacts/Release/Velto}
rows=${ROWS:-1000000}
runs=${RUNS:-5}
[ -x "$bin" ] || { echo "no binary at $bin (build first)"; exit 1; }

work=$(mktemp -d)
home=$work/home
mkdir -p "$home"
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

# Starts the app, waits for `pattern` in its output (or its window when empty), closes it.
# Prints the milliseconds from start to the line's time stamp.
run_once() {
  local log=$work/app.log pattern=$1
  : >"$log"
  local start
  start=$(now_ms)
  HOME=$home VELTO_STARTUP_TIMING=1 "$bin" >"$log" 2>&1 &
  local pid=$!
  local painted=""
  for _ in $(seq 600); do
    if [ -n "$pattern" ]; then
      painted=$(sed -n "s/^$pattern \([0-9]*\) ms$/\1/p" "$log" | head -1)
      [ -n "$painted" ] && break
    elif wmctrl -l 2>/dev/null | grep -q ' Velto$'; then
      break
    fi
    sleep 0.05
  done
  sleep 0.5
  wmctrl -c Velto 2>/dev/null || true
  for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ -n "$painted" ] && echo $((painted - start))
  return 0
}

echo "creating the library schema with a first start"
run_once "" >/dev/null
db=$home/.config/Velto/velto.db
[ -f "$db" ] || { echo "no library at $db"; exit 1; }

echo "filling $rows rows"
python3 - "$db" "$rows" <<'EOF'
import os, random, sqlite3, sys
path, total = sys.argv[1], int(sys.argv[2])
db = sqlite3.connect(path, isolation_level=None)
indexes = db.execute("SELECT name, sql FROM sqlite_master WHERE type='index' AND tbl_name='SAMPLES' AND sql IS NOT NULL").fetchall()
trigger = db.execute("SELECT sql FROM sqlite_master WHERE type='trigger' AND name='samples_fts_insert'").fetchone()[0]
words = ["kick", "snare", "hat", "pad", "bass", "vocal", "fx", "loop", "perc", "synth", "Riser", "Chord"]
root = "/home/user/Samples"
rnd = random.Random(1)
def rows():
    for i in range(total):
        folder = "%s/Pack%03d/Sub%d" % (root, i // 5000, (i // 250) % 20)
        name = "%s_%s_%d.wav" % (words[(i * 7) % 12], words[(i // 3) % 12], i)
        yield (name, folder + "/" + name, folder, rnd.randrange(1, 20000), rnd.randrange(5) * 30, rnd.randrange(13) - 1,
               rnd.randrange(19) - 1, rnd.randrange(2), int(rnd.randrange(10) == 0), rnd.randrange(6), rnd.randrange(1, 2147483647),
               os.urandom(50), os.urandom(12))
db.execute("BEGIN")
for name, _ in indexes:
    db.execute("DROP INDEX %s" % name)
db.execute("DROP TRIGGER samples_fts_insert")
db.executemany("INSERT INTO SAMPLES (FILENAME, FILEPATH, PARENT_DIR, DUR_MS, BPM_INT, KEY_INT, CATEGORY, IS_LOOP, IS_FAV, RATING, "
               "RANDOM_KEY, PEAKS_BLOB, FEATURES_BLOB, RMS_PEAK) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,0)", rows())
for _, sql in indexes:
    db.execute(sql)
db.execute("INSERT INTO samples_fts(rowid, filename, parent_dir) SELECT ID, FILENAME, PARENT_DIR FROM SAMPLES")
db.execute(trigger)
db.execute("INSERT OR IGNORE INTO FOLDERS (PATH) VALUES (?)", (root,))
db.execute("COMMIT")
db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
print("rows:", db.execute("SELECT COUNT(*) FROM SAMPLES").fetchone()[0],
      "levels pending:", db.execute("SELECT COUNT(*) FROM SAMPLES WHERE RMS_PEAK <= 0").fetchone()[0])
EOF

times=()
for i in $(seq "$runs"); do
  t=$(run_once "velto: first rows painted at")
  [ -n "$t" ] || { echo "start $i: no rows painted (see $work/app.log)"; cat "$work/app.log"; exit 1; }
  echo "start $i: first rows painted after $t ms"
  times+=("$t")
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
echo "median: $(echo "$sorted" | sed -n "$(( (runs + 1) / 2 ))p") ms over $runs starts at $rows rows"
python3 - "$db" <<'EOF'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
print("levels still pending after the starts:", db.execute("SELECT COUNT(*) FROM SAMPLES WHERE RMS_PEAK <= 0").fetchone()[0])
EOF
