#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs what is missing, builds the player twice (plain, and with AddressSanitizer and
# UndefinedBehaviorSanitizer under clang) and the threaded tests once more with
# ThreadSanitizer, starts a virtual X display with a window manager and a private sound
# server and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
# The sanitizer trees' storms run their own player with the plain tree's storm driver: only
# the player has to run under a sanitizer (tests/storm/README.md).
storm_driver="-DZENTROP_STORM_DRIVER=$root/build/tests/storm/zentrop-storm"
CC=clang CXX=clang++ cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DZENTROP_SANITIZE=ON \
    "$storm_driver" >/dev/null
cmake --build build-asan -j "$jobs"
CC=clang CXX=clang++ cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENTROP_TSAN=ON \
    "$storm_driver" >/dev/null
cmake --build build-tsan -j "$jobs" --target threaded_tests

# Window tests need an X server with a window manager, which moves, frames and focuses
# windows as on a desktop; sound tests use SDL's dummy or disk driver. A server or window
# manager started here is stopped at the end; one that was already there is left alone.
xvfb_pid=""
wm_pid=""
stop_display() {
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    return 0
}
trap stop_display EXIT

# Polls a condition every 0.1 s for at most $1 seconds.
wait_for() {
    local tries=$(($1 * 10))
    shift
    for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.1; done
    return 1
}
display_up() { xdpyinfo >/dev/null 2>&1; }
# A running window manager names its check window on the root window, and the check
# window names itself (a stale root property of a stopped one points at nothing).
wm_up() {
    local check
    check=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | awk '/window id/ {print $NF}')
    [ -n "$check" ] && xprop -id "$check" _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "$check"
}

if [ -z "${DISPLAY:-}" ] || ! display_up; then
    # The first free display number from 200 up (below that are people's own displays).
    n=200
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
    export DISPLAY=":$n"
    Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    wait_for 10 display_up || { echo "Xvfb did not start on $DISPLAY" >&2; exit 1; }
fi
if ! wm_up; then
    openbox --sm-disable >/dev/null 2>&1 &
    wm_pid=$!
    wait_for 20 wm_up || { echo "openbox did not start on $DISPLAY" >&2; exit 1; }
fi
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"

# A private PulseAudio server with a null sink, for the tests that play through a real
# sound server and record its monitor: its own runtime directory (so no one else's server
# is used or disturbed), no sound card needed, root allowed; stopped at the end. Without
# pulseaudio those tests are skipped.
pulse_pid=""
pulse_dir=""
stop_pulse() {
    [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null
    [ -n "$pulse_dir" ] && rm -rf "$pulse_dir"
    return 0
}
trap 'stop_pulse; stop_display' EXIT
pulse_up() { pactl info >/dev/null 2>&1; }
if command -v pulseaudio >/dev/null && command -v pactl >/dev/null; then
    pulse_dir=$(mktemp -d)
    unset PULSE_SERVER PULSE_SINK
    export XDG_RUNTIME_DIR="$pulse_dir" PULSE_RUNTIME_PATH="$pulse_dir/pulse"
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --disable-shm=yes \
        --load=module-native-protocol-unix --load="module-null-sink sink_name=zentrop_null" \
        >"$pulse_dir/log" 2>&1 &
    pulse_pid=$!
    if wait_for 10 pulse_up; then
        export ZENTROP_PULSE_SINK=zentrop_null
    else
        echo "pulseaudio did not start; the sound server's tests are skipped" >&2
    fi
fi

ctest --test-dir build --output-on-failure -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" ctest --test-dir build-asan --output-on-failure -j "$jobs"
# Any report fails its test: the first one ends the program.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp" \
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L threads
