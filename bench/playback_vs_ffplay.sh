#!/usr/bin/env bash
# Runs the playback benchmark (bench/playback_bench.cpp) with SDL's default renderer and
# then fully in software, ffplay beside it in each; then the five-times step on two cores.
# Starts a virtual X display when there is none.
#
#   bench/playback_vs_ffplay.sh [build dir, default build] [seconds per run] [rounds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
xvfb_pid=""
if [ -z "${DISPLAY:-}" ]; then
    export DISPLAY=:96
    Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true' EXIT
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
echo "== default renderer"
"$build/bench/playback_bench" "$@"
echo "== software renderer (SDL_FRAMEBUFFER_ACCELERATION=0)"
"$build/bench/playback_bench" --software "$@"
echo "== default renderer, two cores (taskset -c 0,1)"
taskset -c 0,1 "$build/bench/playback_bench" "$@"
