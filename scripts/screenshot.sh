#!/usr/bin/env bash
# Makes the README's picture of the window: generates a small library of one-shots and
# loops (scripts/demo-samples.py), starts the built app on a fresh HOME in a private X
# session, imports the folder through "+ Import Folders", selects a loop and saves the
# window as a small PNG.
#   usage: scripts/screenshot.sh [BINARY] [OUT_PNG]   (default docs/velto-window.png)
# Needs: xvfb openbox xdotool imagemagick python3 (scripts/install-deps.sh has them).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/Velto_artefacts/Release/Velto}
out=${2:-docs/velto-window.png}
[ -x "$bin" ] || { echo "no binary at $bin (build first)"; exit 1; }
mkdir -p "$(dirname "$out")"

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home DISPLAY=:$((200 + RANDOM % 50))
mkdir -p "$HOME"
python3 scripts/demo-samples.py "$HOME/Samples"
Xvfb "$DISPLAY" -screen 0 1600x1000x24 >/dev/null 2>&1 & pids+=($!)
sleep 1
openbox >/dev/null 2>&1 & pids+=($!)
sleep 1
"$bin" >"$work/app.log" 2>&1 & app=$!; pids+=($app)

wid=""
for _ in $(seq 80); do
  wid=$(xdotool search --name '^Velto$' 2>/dev/null | head -1) && [ -n "$wid" ] && break
  sleep 0.25
done
[ -n "$wid" ] || { echo "no window appeared (see $work/app.log)"; cat "$work/app.log"; exit 1; }
sleep 2

# Points are relative to the window's top left corner, in the default layout.
ox=$(xwininfo -id "$wid" | sed -n 's/.*Absolute upper-left X: *//p')
oy=$(xwininfo -id "$wid" | sed -n 's/.*Absolute upper-left Y: *//p')
click() { xdotool mousemove $((ox + $1)) $((oy + $2)) click 1; sleep "${3:-0.5}"; }
click 58 712 2                # "+ Import Folders": the folder chooser opens over the window
click 219 294                 # the "Samples" folder
click 684 675 12              # Open; then enrolment and analysis of the 33 files
click 330 325                 # the search box
xdotool type --delay 40 "loop"; sleep 2
click 388 467 3               # the first row: it loads and plays
import -window "$wid" "$work/full.png"
convert "$work/full.png" -resize 75% -strip -colors 128 PNG8:"$out"
echo "$out ($(du -h "$out" | cut -f1))"
