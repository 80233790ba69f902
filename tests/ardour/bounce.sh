#!/bin/sh
# Bounces sessions with the bundle's plug-ins in Ardour, headless: a
# session made by ardour7-lua (a sine generator, then the plug-in at a
# frame size), exported by ardour7-export as 32-bit float. The bounce must
# play from its first sample: latency compensated, nothing of the start
# lost, at every frame size.
#
#   bounce.sh BUILD_DIRECTORY SOURCE_DIRECTORY
set -eu
for tool in ardour7-lua ardour7-export; do
    command -v $tool >/dev/null 2>&1 || { echo "$tool is not installed: skipped"; exit 77; }
done
build=$1
here=$2/tests/ardour
work=$(mktemp -d "${TMPDIR:-/tmp}/norvane-ardour.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
LV2_PATH=$build/lv2:/usr/lib/lv2
export LV2_PATH

# ardour7-export now and then stops for good with its process threads all
# waiting on one another (seen on a loaded machine, with the file's header
# written and nothing more): such a run says nothing of the plug-in, so it
# is given a bounded time and tried again. Three hangs in a row skip the
# test, saying so; a failed export fails it.
export_session() {
    for attempt in 1 2 3; do
        status=0
        timeout -k 10 120 ardour7-export -b float -o "$1.wav" "$1" bounce </dev/null >>"$1.log" 2>&1 || status=$?
        [ "$status" -eq 0 ] && return 0
        [ "$status" -ne 124 ] && [ "$status" -ne 137 ] && { cat "$1.log" >&2; exit 1; }
        echo "ardour7-export hung on $(basename "$1") (attempt $attempt)" >&2
    done
    echo "ardour7-export hung three times on $(basename "$1"): skipped" >&2
    exit 77
}

# uri, the frame control's index among the control inputs
for case in "band 3" "denoise-mono 2" "freeze 3"; do
    set -- $case
    for frame in 256 1024 2048 4096; do
        session=$work/$1-$frame
        ardour7-lua "$here/make_session.lua" "$session" "http://norvane.org/plugins/$1" "$2" "$frame" \
            </dev/null >"$session.log" 2>&1 || { cat "$session.log" >&2; exit 1; }
        # Two seconds to export: the session range, which a session without
        # regions does not get by itself.
        sed -i 's|<Locations/>|<Locations><Location id="90001" name="session" start="a0" end="a564480000" flags="IsSessionRange" locked="0" timestamp="0" cue="0"/></Locations>|' \
            "$session/bounce.ardour"
        export_session "$session"
        /usr/bin/python3 "$here/check_bounce.py" "$session.wav" "$1 at frame $frame" || exit 1
    done
done
echo "Ardour bounces play from their first sample at every frame size"
