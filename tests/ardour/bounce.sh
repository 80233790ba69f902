#!/bin/sh
# Bounces sessions with the bundle's plug-ins in Ardour, headless: a session
# made by ardour7-lua (a track playing a region recorded from the dummy
# backend's noise, a track with a sine generator, the region again with no
# plug-in), one snapshot per plug-in and frame size, each exported by
# ardour7-export as 32-bit float. Every bounce must be the region sample for
# sample, latency compensated, and the sine whole from its first sample.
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
# Ardour's preferences and its list of recent sessions: the test's own, so
# that a user's settings neither change the bounce nor are changed by it.
XDG_CONFIG_HOME=$work/config
export LV2_PATH XDG_CONFIG_HOME
session=$work/session

# ardour7-export now and then stops for good with its process threads all
# waiting on one another (seen on a loaded machine, with the file's header
# written and nothing more), and at times starts its tracks from disk
# late, faded in, the reference track with no plug-in too (most often in
# the first export of a session). Rarely it aborts as it exits, after the
# bounce is written, on the C library's "free(): invalid pointer" (valgrind
# finds no fault in such an export, in the plug-ins or elsewhere). Such a run says
# nothing of the plug-in:
# it is given a bounded time and tried again. Five such runs in a row skip
# the test, saying so; a failed export or a wrong bounce fails it.
bounce_snapshot() {
    for attempt in 1 2 3 4 5; do
        status=0
        rm -f "$work/$1.wav"
        timeout -k 10 120 ardour7-export -b float -o "$work/$1.wav" "$session" "$1" </dev/null >>"$work/$1.log" 2>&1 ||
            status=$?
        if [ "$status" -eq 0 ]; then
            /usr/bin/python3 "$here/check_bounce.py" "$work/$1.wav" "$source" "$1" || status=$?
            [ "$status" -eq 0 ] && return 0
            [ "$status" -ne 3 ] && exit 1
            echo "ardour7-export started the tracks from disk late on $1 (attempt $attempt)" >&2
        elif [ "$status" -eq 134 ] && tail -n 5 "$work/$1.log" | grep -q 'free(): invalid pointer'; then
            echo "ardour7-export aborted in its own clean-up on $1 (attempt $attempt)" >&2
        else
            [ "$status" -ne 124 ] && [ "$status" -ne 137 ] && { cat "$work/$1.log" >&2; exit 1; }
            echo "ardour7-export hung on $1 (attempt $attempt)" >&2
        fi
    done
    echo "ardour7-export failed its own tracks five times on $1: skipped" >&2
    exit 77
}

# Each plug-in set to give its input back (Band removes nothing, Denoise at
# strength 0, Freeze off), at every frame size it offers: latencies 255 to
# 4095, the larger ones beyond what Ardour's first pre-roll covers. A case
# is: snapshot, plug-in, then control index=value (counting the control
# inputs from 0).
cases=
for frame in 256 512 1024 2048 4096; do
    cases="$cases|band-$frame band 3=$frame|denoise-$frame denoise-mono 0=0 2=$frame|freeze-$frame freeze 3=$frame"
done
old_ifs=$IFS
IFS='|'
set --
for case in ${cases#|}; do
    IFS=$old_ifs
    set -- "$@" "$(echo "$case" | sed 's| \([a-z-]*\) | http://norvane.org/plugins/\1 |')"
done
IFS=$old_ifs
# Two seconds recorded, in real time, from the dummy backend's noise.
timeout -k 10 120 ardour7-lua "$here/make_session.lua" "$session" 2 "$@" </dev/null >"$work/session.log" 2>&1 ||
    { cat "$work/session.log" >&2; exit 1; }
source=$(ls "$session"/interchange/*/audiofiles/*.wav)

for case in "$@"; do
    bounce_snapshot "${case%% *}"
done
echo "Ardour bounces are their region sample for sample, and the sine whole, at every frame size"
