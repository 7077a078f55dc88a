#!/usr/bin/env bash
# Starts the Windows Standalone program under wine on the current X display (run this under
# tests/gui/run-under-xvfb.sh), waits for its main window, takes a picture of the screen and checks
# that the editor was drawn in the window (tests/windows/screen_picture.py), then stops the program.
#
#   standalone-window.sh STANDALONE.exe OUT_FOLDER
set -euo pipefail
program="$1"
out="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mkdir -p "$out"

wine "$program" >"$out/standalone.log" 2>&1 &
pid=$!
stop() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
trap stop EXIT

# The main window is the one with the product's title that wine made for this program; wine may
# replace a first one while the program starts, so it is looked up again once the program settled.
main_window() {
    xwininfo -root -tree | grep -a '"Orvane Harmonic Enhancer": ("orvane harmonic enhancer.exe"' \
        | awk '{print $1}' | head -n 1 || true
}
window=""
for _ in $(seq 1 120); do
    sleep 0.5
    window="$(main_window)"
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || { echo "the Standalone program ended before its window opened" >&2; exit 1; }
done
if [ -z "$window" ]; then
    echo "no window of the Standalone program after 60 s" >&2
    exit 1
fi
# Time to paint.
sleep 5
kill -0 "$pid" 2>/dev/null || { echo "the Standalone program ended after its window opened" >&2; exit 1; }
window="$(main_window)"
geometry="$(xwininfo -id "$window")"
value() { sed -n "s/^ *$1: *\(-\?[0-9]*\).*/\1/p" <<<"$geometry"; }
xwd -root -silent >"$out/screen.xwd"
/usr/bin/python3 "$here/screen_picture.py" "$out/screen.xwd" "$(value 'Absolute upper-left X')" \
    "$(value 'Absolute upper-left Y')" "$(value Width)" "$(value Height)" "$out/standalone.png"
