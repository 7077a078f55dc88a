#!/usr/bin/env bash
# Starts the Windows Standalone program under wine on the current X display (run this under
# tests/gui/run-under-xvfb.sh), waits for its main window and checks that the editor is drawn in it
# (tests/windows/screen_picture.py). Then it opens the editor's menus with the mouse, as a user
# would (tests/windows/editor_menus.py reads the pictures): the preset button opens the preset menu,
# which Escape closes; the settings gear opens the settings menu, which a click on the bar beside
# the buttons closes. Each menu must appear as a window of its own below its button and draw its
# items. Then it chooses "Bass Focus" in the preset menu and "High quality" in the settings menu.
# Then the program is stopped.
#
# Choosing an item is checked through the menu opened again, which marks the current preset and
# the current quality in bold: JUCE 7's Windows windows carry out their own repaints only on DXGI's
# vertical blank, which wine does not report (its WaitForVBlank is a stub), so under wine a window
# is drawn only when wine asks for it, as it does when it shows the window. A new menu is drawn
# that way; the button's new text, or a highlighted item, never is.
#
#   standalone-window.sh STANDALONE.exe OUT_FOLDER
#
# Every wait polls, for tens of seconds at most; a check that fails says in one line what did not
# happen, and leaves its pictures in OUT_FOLDER.
set -euo pipefail
program="$1"
out="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mkdir -p "$out"
rm -f "$out"/*.xwd "$out"/*menu*.png

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# The last line a picture check wrote, without its own "FAILED: ".
reason() { tail -n 1 "$1" 2>/dev/null | sed 's/^FAILED: //'; }

for tool in xwininfo xwd xdotool; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (scripts/setup.sh installs it)"
done

# Left to the virtual display's window manager, the window would be made to fill the screen: the
# program lays the editor out again at that size but, not repainting (see above), keeps showing the
# picture of its first size, so a click at a button it shows misses. Unmanaged, wine places and
# sizes the window itself, as Windows does.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1 \
    || fail "could not set wine's X11 driver to leave the windows unmanaged"

wine "$program" >"$out/standalone.log" 2>&1 &
pid=$!
stop() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
trap stop EXIT

running() { kill -0 "$pid" 2>/dev/null; }

# Runs the command given every half second until it succeeds, for at most LIMIT seconds or until
# the program ends.
poll() {
    local limit="$1"
    shift
    local deadline=$((SECONDS + limit))
    until "$@"; do
        running || fail "the Standalone program ended"
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.5
    done
}

# The main window is the one with the product's title that wine made for this program; wine may
# replace a first one while the program starts, so it is looked up again once the program settled.
main_window() {
    xwininfo -root -tree 2>/dev/null | grep -a '"Orvane Harmonic Enhancer": ("orvane harmonic enhancer.exe"' \
        | awk '{print $1}' | head -n 1 || true
}
window=""
found_window() { window="$(main_window)"; [ -n "$window" ]; }
poll 60 found_window || fail "no window of the Standalone program after 60 s"

# One value of xwininfo's description of a window.
value() { sed -n "s/^ *$1: *\(-\?[0-9]*\).*/\1/p" <<<"$2"; }

# The whole screen, cut to the window: until the editor is drawn in it, it shows a few colours only.
screen_shows_editor() {
    window="$(main_window)"
    [ -n "$window" ] || return 1
    local geometry
    # The window may be replaced while the program starts.
    geometry="$(xwininfo -id "$window" 2>/dev/null)" || return 1
    xwd -root -silent >"$out/screen.xwd"
    /usr/bin/python3 "$here/screen_picture.py" "$out/screen.xwd" "$(value 'Absolute upper-left X' "$geometry")" \
        "$(value 'Absolute upper-left Y' "$geometry")" "$(value Width "$geometry")" "$(value Height "$geometry")" \
        "$out/standalone.png" >"$out/screen.txt" 2>&1
}
if ! poll 60 screen_shows_editor; then
    fail "the editor was not drawn in the Standalone program's window within 60 s: $(reason "$out/screen.txt")"
fi
cat "$out/screen.txt"

geometry="$(xwininfo -id "$window")"
window_x="$(value 'Absolute upper-left X' "$geometry")"
window_y="$(value 'Absolute upper-left Y' "$geometry")"

# Where the menu bar and its buttons are, in the window's picture.
find_bar() {
    xwd -id "$window" -silent >"$out/window.xwd" 2>"$out/bar.txt" \
        && /usr/bin/python3 "$here/editor_menus.py" bar "$out/window.xwd" >"$out/bar.txt" 2>&1
}
if ! poll 30 find_bar; then
    fail "the editor's menu bar and its buttons were not found in the window within 30 s: $(reason "$out/bar.txt")"
fi
bar="$(cat "$out/bar.txt")"
read -r bar_x bar_y bar_w bar_h preset_cx preset_cy settings_cx settings_cy <<<"$bar"
echo "menu bar at ($bar_x, $bar_y) in the window, $bar_w x $bar_h"

# The screen's top-level windows. xwininfo gives up when a window goes away while it looks at it;
# it is asked again, so that no window is left out.
top_windows() {
    local children
    # Wine's window names may hold null bytes.
    until children="$(xwininfo -root -children 2>/dev/null | tr -d '\0')"; do
        running || fail "the Standalone program ended"
        sleep 0.1
    done
    sed -n 's/^ *\(0x[0-9a-fA-F]*\) .*/\1/p' <<<"$children" | sort
}

# A shown window that was not there before, at least as large as a menu of a few items: wine gives
# a popup menu a top-level window of its own (the drop shadow's four thin windows come with it).
menu=""
find_menu() {
    local id info
    for id in $(comm -13 <(echo "$before") <(top_windows)); do
        info="$(xwininfo -id "$id" 2>/dev/null)" || continue
        grep -q 'Map State: IsViewable' <<<"$info" || continue
        if [ "$(value Width "$info")" -ge 60 ] && [ "$(value Height "$info")" -ge 60 ]; then
            menu="$id"
            menu_info="$info"
            return 0
        fi
    done
    return 1
}

menu_closed() { ! xwininfo -id "$menu" 2>/dev/null | grep -q 'Map State: IsViewable'; }

# Clicks at a point of the window (coordinates in the window's picture).
click() { xdotool mousemove --sync $((window_x + $1)) $((window_y + $2)) click 1; }

# Clicks the button at (X, Y) of the window and waits for a menu (KIND: preset or settings) to open
# below the button and draw its items; sets menu, menu_x, menu_y and lines (the centre of each
# line of text, from the top of the menu).
open_menu() {
    local kind="$1" x="$2" y="$3"
    before="$(top_windows)"
    click "$x" "$y"
    poll 30 find_menu || fail "clicking the $kind button at ($x, $y) in the window opened no menu within 30 s"
    menu_x="$(value 'Absolute upper-left X' "$menu_info")"
    menu_y="$(value 'Absolute upper-left Y' "$menu_info")"
    local menu_w
    menu_w="$(value Width "$menu_info")"
    if [ "$menu_y" -lt $((window_y + y)) ] || [ "$menu_x" -gt $((window_x + x)) ] \
        || [ $((menu_x + menu_w)) -lt $((window_x + x)) ]; then
        fail "the $kind menu opened at ($menu_x, $menu_y), not below its button at ($((window_x + x)), $((window_y + y)))"
    fi
    drawn() {
        xwd -id "$menu" -silent >"$out/$kind-menu.xwd" 2>/dev/null \
            && /usr/bin/python3 "$here/editor_menus.py" menu "$out/$kind-menu.xwd" "$kind" "$bar_h" \
                "$out/$kind-menu.png" >"$out/$kind-menu.txt" 2>&1
    }
    if ! poll 30 drawn; then
        fail "the $kind menu did not draw its items within 30 s: $(reason "$out/$kind-menu.txt")"
    fi
    read -r -a lines <"$out/$kind-menu.txt"
    echo "the $kind menu opened at ($menu_x, $menu_y) with ${#lines[@]} lines of text; picture in $out/$kind-menu.png"
}

# Chooses the item on line LINE (counted from 0, the first section header included) of the open
# menu (KIND, opened by the button at X, Y) with the mouse, then opens the menu again and checks
# that the item is now the one drawn bold, the menu's mark of the current choice.
choose() {
    local kind="$1" x="$2" y="$3" line="$4" name="$5"
    cp "$out/$kind-menu.xwd" "$out/$kind-menu-before.xwd"
    # The menu follows the pointer over its items and acts when the button is let go over one; the
    # pointer comes in a few steps and the button is held, as a hand does.
    local step
    for step in 0 2 4 6; do
        xdotool mousemove --sync $((menu_x + 40 + step)) $((menu_y + lines[line]))
        sleep 0.2
    done
    xdotool mousedown 1
    sleep 0.3
    xdotool mouseup 1
    poll 30 menu_closed || fail "clicking \"$name\" did not close the $kind menu within 30 s"
    open_menu "$kind" "$x" "$y"
    /usr/bin/python3 "$here/editor_menus.py" ticked "$out/$kind-menu-before.xwd" "$out/$kind-menu.xwd" "$line" \
        >"$out/$kind-choice.txt" 2>&1 \
        || fail "after choosing \"$name\", the $kind menu does not mark it: $(reason "$out/$kind-choice.txt")"
    echo "chose \"$name\": the $kind menu opened again marks it"
}

# The bar's own background, left of the preset button.
click_bar() { click $((bar_x + bar_h / 2)) $((bar_y + bar_h / 2)); }

open_menu preset "$preset_cx" "$preset_cy"
xdotool key Escape
poll 30 menu_closed || fail "Escape did not close the preset menu within 30 s"

open_menu settings "$settings_cx" "$settings_cy"
click_bar
poll 30 menu_closed || fail "a click on the menu bar did not close the settings menu within 30 s"

# "Bass Focus", the fifth factory preset, under the menu's header.
open_menu preset "$preset_cx" "$preset_cy"
choose preset "$preset_cx" "$preset_cy" 5 "Bass Focus"
xdotool key Escape
poll 30 menu_closed || fail "Escape did not close the preset menu within 30 s"

# "High quality", under "Processing" and "Standard".
open_menu settings "$settings_cx" "$settings_cy"
choose settings "$settings_cx" "$settings_cy" 2 "High quality"
click_bar
poll 30 menu_closed || fail "a click on the menu bar did not close the settings menu within 30 s"

