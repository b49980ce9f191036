#!/usr/bin/env bash
# Screenshots of both programs for looking the interface over: VanteloVideo
# and VanteloTools run on a virtual display with a small window manager and
# generated sample media, in folders of their own; the script opens their
# windows, panes and menus as an operator does (keys and clicks through
# xdotool) and writes one PNG per view:
#   scripts/screenshots.sh [folder]        (default: build/screenshots)
# Shots are taken with "import -window root", which draws open menus.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# One session bus of its own, so the programs' single-instance check and
# scripting never meet a copy already running.
if [ -z "${VANTELO_SCREENSHOTS_BUS:-}" ]; then
  export VANTELO_SCREENSHOTS_BUS=1
  exec dbus-run-session -- "$0" "$@"
fi

out="$(mkdir -p "${1:-$here/build/screenshots}" && cd "${1:-$here/build/screenshots}" && pwd)"
bin="$here/build/bin"
for tool in Xvfb openbox xdotool import ffmpeg gdbus; do
  command -v "$tool" >/dev/null || { echo "screenshots.sh: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
[ -x "$bin/VanteloVideo" ] && [ -x "$bin/VanteloTools" ] || bash "$here/scripts/setup.sh" --programs

work="$(mktemp -d "${TMPDIR:-/tmp}/vantelo-screenshots-XXXXXX")"
pids=()
# The programs first, the display last: a program that loses its display
# ends without its closing log lines.
cleanup() {
  local index
  for ((index = ${#pids[@]} - 1; index >= 0; index--)); do
    kill "${pids[index]}" 2>/dev/null || true
    wait "${pids[index]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work"/{home,config,data,cache,run,media}
chmod 700 "$work/run"
# A home of its own too: the as-run logs go to its Documents folder, where
# the log analyzer then finds this run's.
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/run"
export QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1

# Sample media, as the fixtures are made: bars with tone, and a test pattern.
ffmpeg -v error -f lavfi -i "smptehdbars=size=1920x1080:rate=30000/1001:duration=20" \
  -f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=20" \
  -c:v mpeg2video -q:v 3 -c:a pcm_s24le "$work/media/Bars and Tone.mov"
ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=30000/1001:duration=15" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=15" \
  -c:v mpeg2video -q:v 3 -c:a pcm_s24le "$work/media/Test Pattern.mov"

# The display: the first free number from 90.
display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1600x1000x24 -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=":$display"
for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1

shots=()
# The whole screen after a pause (default 1 s); with a window, only that
# window's inside.
shot() {
  sleep "${2:-1}"
  local geometry
  if [ -n "${3:-}" ] && geometry="$(xdotool getwindowgeometry --shell "$3" 2>/dev/null)"; then
    eval "$geometry"
    # The position read lies a title bar below the window's inside.
    import -window root -crop "${WIDTH}x$HEIGHT+$X+$((Y > 24 ? Y - 24 : 0))" +repage "$out/$1.png"
  else
    import -window root "$out/$1.png"
  fi
  shots+=("$1")
}
# The first shown window whose title matches; empty after a while without.
window() {
  timeout 20 xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | head -1 || true
}
# A click at x, y of the window's inside (its menu bar runs along y 10).
click() {
  xdotool mousemove --window "$1" "$2" "$3" click 1 2>/dev/null || echo "screenshots.sh: no window to click" >&2
}
# Opens the menu bar's menu at x of the window, shoots it, closes it.
menu() {
  xdotool windowactivate --sync "$1" 2>/dev/null || true
  click "$1" "$2" 10
  shot "$3"
  xdotool key Escape
  sleep 0.3
}
# The menu at x, then the n-th enabled item of it.
menuItem() {
  xdotool windowactivate --sync "$1" 2>/dev/null || true
  click "$1" "$2" 10
  sleep 0.3
  for _ in $(seq "$3"); do xdotool key Down; done
  xdotool key Return
}
# Out of the way of the next shots.
minimize() {
  xdotool windowminimize --sync "$1" 2>/dev/null || true
}

# ---- VanteloVideo ---------------------------------------------------------------
(cd "$work/media" && exec "$bin/VanteloVideo") >"$work/VanteloVideo.log" 2>&1 &
video=$!
pids+=($video)
playlist="$(window '^Untitled$')"
log="$(window '^Log$')"
[ -n "$playlist" ] && [ -n "$log" ] || { echo "screenshots.sh: VanteloVideo showed no windows" >&2; exit 1; }
xdotool windowmove "$log" 470 40 windowsize "$log" 1100 560
xdotool windowmove "$playlist" 10 40 windowsize "$playlist" 480 900
shot video-start 2

bus() {
  gdbus call --session --dest com.kelvramedia.VanteloVideo --object-path "$1" --method "$2" "${@:3}" >/dev/null
}
document=/com/kelvramedia/VanteloVideo/documents/0
# SetClips validates the new list at once (clips added one by one wait for
# the window).
bus "$document" com.kelvramedia.VanteloVideo.Playlist.SetClips \
  "[{'MediaFilePath': <'$work/media/Bars and Tone.mov'>}, {'MediaFilePath': <'$work/media/Test Pattern.mov'>}]"
shot playlist-clips 4
bus "$document" com.kelvramedia.VanteloVideo.Playlist.PushPlay
shot playlist-on-air 5
playlist="$(window '^Untitled')"
shot playlist-window-on-air 0 "$playlist"
# Window: Log Window, Clip Inspector, Time Information (while on air).
menuItem "$log" 341 3
timeInformation="$(window 'Time Information')"
if [ -n "$timeInformation" ]; then
  xdotool windowmove "$timeInformation" 900 600
  shot time-information 2 "$timeInformation"
  minimize "$timeInformation"
fi

# Add Clips... by its key: the open panel, on the sample media (the
# program's working folder).
xdotool windowactivate --sync "$playlist" 2>/dev/null || true
xdotool key alt+a
panel="$(window '^Open')"
if [ -n "$panel" ]; then
  shot add-clips-panel 2 "$panel"
  xdotool key Escape
  sleep 0.5
fi

# The playlist window's menus, then the log window's.
menu "$playlist" 20 menu-playlist-file
menu "$playlist" 56 menu-playlist-edit
menu "$playlist" 104 menu-playlist-playlist
menu "$log" 50 menu-video-application
menu "$log" 116 menu-video-file
menu "$log" 153 menu-video-edit
menu "$log" 206 menu-video-playback
menu "$log" 275 menu-video-schedule
menu "$log" 341 menu-video-window
menu "$log" 393 menu-video-help
shot log-window 0

# The clip inspector shows the first clip, selected.
click "$playlist" 200 244
menuItem "$log" 341 2
inspector="$(window 'Inspector')"
if [ -n "$inspector" ]; then
  xdotool windowmove "$inspector" 520 60 windowsize "$inspector" 520 640
  shot clip-inspector 2
  # Its panes, from the toolbar's buttons along its top.
  # A pane with a picture view makes the window anew: it is looked up again.
  x=42
  for pane in attributes timeline metadata info; do
    inspector="$(window 'Clip Inspector')"
    click "$inspector" "$x" 45
    sleep 1
    shot "clip-inspector-$pane" 0 "$(window 'Clip Inspector')"
    x=$((x + 66))
  done
  click "$(window 'Clip Inspector')" 42 45
  minimize "$(window 'Clip Inspector')"
fi

# Preferences and their panes.
menuItem "$log" 50 2
preferences="$(window 'Preferences')"
if [ -n "$preferences" ]; then
  xdotool windowmove "$preferences" 200 60
  shot preferences 2
  for pane in defaults:37 playback:107 graphics:178 gpi:234 midi:276 atem:323 logs:370 live-sources:439; do
    preferences="$(window 'Preferences')"
    click "$preferences" "${pane#*:}" 31
    sleep 1
    shot "preferences-${pane%%:*}" 0 "$(window 'Preferences')"
  done
  minimize "$(window 'Preferences')"
fi

# A graphics project (File: New Playlist, New Graphics Project), given a
# shape (Project: Add Shape); its picture is drawn half a second later.
menuItem "$log" 116 2
project="$(window '^Untitled 2')"
if [ -n "$project" ]; then
  xdotool windowmove "$project" 60 60
  menuItem "$project" 104 1
  shot graphics-project 4 "$project"
  minimize "$project"
fi

# Help: Help says that none is installed; then the support commands.
menuItem "$log" 393 1
shot help-none 2
xdotool key Return
sleep 0.5
# The support wizard (Help's third item).
menuItem "$log" 393 3
wizard="$(window 'Support|Contact')"
[ -n "$wizard" ] && shot support-wizard 2 "$wizard"
# Its road ends here: the tools program comes on a clear screen.
kill "$video" 2>/dev/null || true
wait "$video" 2>/dev/null || true

# ---- VanteloTools ----------------------------------------------------------------
"$bin/VanteloTools" >"$work/VanteloTools.log" 2>&1 &
pids+=($!)
tools="$(window '^VanteloTools$')"
[ -n "$tools" ] || { echo "screenshots.sh: VanteloTools showed no window" >&2; exit 1; }
xdotool windowmove "$tools" 600 300
shot tools-start 2
menu "$tools" 48 menu-tools-application
menu "$tools" 113 menu-tools-tools
menu "$tools" 157 menu-tools-help

menuItem "$tools" 113 1
analyzer="$(window 'Log Analyzer|Analy')"
if [ -n "$analyzer" ]; then
  xdotool windowmove "$analyzer" 20 20
  shot log-analyzer-empty 2 "$analyzer"
  # Analyze: this run's plays, from the folder the playout program wrote.
  click "$analyzer" 490 25
  shot log-analyzer 3 "$analyzer"
fi
menuItem "$tools" 113 2
editor="$(window 'Schedule Editor')"
[ -n "$editor" ] && { xdotool windowmove "$editor" 40 40; shot schedule-editor 2 "$editor"; }
menuItem "$tools" 48 1
toolsPreferences="$(window 'Preferences')"
[ -n "$toolsPreferences" ] && shot tools-preferences 2 "$toolsPreferences"

printf '%s\n' "${shots[@]/%/.png}" >"$out/index.txt"
echo "screenshots.sh: ${#shots[@]} screenshots in $out"
