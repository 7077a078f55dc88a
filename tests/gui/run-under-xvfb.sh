#!/usr/bin/env bash
# Runs a program on a private virtual X display with a window manager, then stops both.
#
#   run-under-xvfb.sh PROGRAM [ARGS...]
#
# Exits with the program's exit code. JUCE's Linux GUI code needs an X server, and showing a
# top-level window (a dialog, a popup menu) needs a window manager as well.
#
# The screen is 1250 x 875 x 24 unless ORVANE_XVFB_SCREEN says otherwise. Each run takes a free
# display number of its own (see below), so any number of these can start at the same moment, from
# parallel ctest jobs or other checkouts on the same machine.
set -u

if [ $# -lt 1 ]; then
    echo "usage: $0 PROGRAM [ARGS...]" >&2
    exit 2
fi

screen="${ORVANE_XVFB_SCREEN:-1250x875x24}"
workdir="$(mktemp -d "${TMPDIR:-/tmp}/orvane-xvfb.XXXXXX")"
xvfb_pid=""
wm_pid=""

cleanup() {
    if [ -n "$wm_pid" ]; then kill "$wm_pid" 2>/dev/null; wait "$wm_pid" 2>/dev/null; fi
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi
    rm -rf "$workdir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
    echo "run-under-xvfb: $*" >&2
    [ -s "$workdir/xvfb.log" ] && sed 's/^/  Xvfb: /' "$workdir/xvfb.log" >&2
    exit 1
}

for tool in Xvfb matchbox-window-manager xprop; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (scripts/setup.sh installs it)"
done

# The server takes a display number from 64 up, never a low one: JUCE falls back to ":0" when
# DISPLAY is unset, so a test program that runs without this wrapper at the same moment (ctest -j)
# would otherwise connect to this server and lose its connection when the server stops. Xvfb writes
# the number to fd 3 once it accepts connections; a number already taken makes it exit, and the
# next one is tried.
first=$((64 + $$ % 64))
for offset in $(seq 0 63); do
    number=$(( (first - 64 + offset) % 64 + 64 ))
    : >"$workdir/display"
    Xvfb ":$number" -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$workdir/display" 2>"$workdir/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 1 600); do
        [ -s "$workdir/display" ] && break
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.05
    done
    [ -s "$workdir/display" ] && break
    # A server that is still starting after 30 s (seen on a heavily loaded machine) is stopped
    # before the next number is tried; waiting for it to exit by itself could wait forever.
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=""
done
[ -s "$workdir/display" ] || fail "Xvfb found no free display from :64 to :127"

export DISPLAY=":$(head -n 1 "$workdir/display")"
unset WAYLAND_DISPLAY

# On a busy machine the server may take a moment longer to answer its first client.
server_ready=0
for _ in $(seq 1 200); do
    if xprop -root >/dev/null 2>&1; then
        server_ready=1
        break
    fi
    kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb exited"
    sleep 0.05
done
[ "$server_ready" = 1 ] || fail "Xvfb on $DISPLAY did not answer within 10 s"

# The window manager announces itself on the root window; wait for that before any window appears.
# It is started again if it gives up early (seen once on a heavily loaded machine).
wm_ready=0
for attempt in 1 2 3; do
    matchbox-window-manager >"$workdir/wm.log" 2>&1 &
    wm_pid=$!
    for _ in $(seq 1 200); do
        if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then
            wm_ready=1
            break
        fi
        kill -0 "$wm_pid" 2>/dev/null || break
        sleep 0.05
    done
    [ "$wm_ready" = 1 ] && break
    kill "$wm_pid" 2>/dev/null
    wait "$wm_pid" 2>/dev/null
    wm_pid=""
    echo "run-under-xvfb: matchbox-window-manager attempt $attempt failed: $(cat "$workdir/wm.log")" >&2
done
[ "$wm_ready" = 1 ] || fail "matchbox-window-manager did not come up"

"$@"
exit $?
