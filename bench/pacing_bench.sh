#!/usr/bin/env bash
# Runs the pacing benchmark (bench/pacing_bench.cpp) on two cores (taskset -c 0,1) and then
# on all of them. Starts a virtual X display when there is none.
#
#   bench/pacing_bench.sh [build dir, default build] [seconds per step] [repeats]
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
echo "== two cores (taskset -c 0,1)"
taskset -c 0,1 "$build/bench/pacing_bench" "$@"
echo "== all cores"
"$build/bench/pacing_bench" "$@"
