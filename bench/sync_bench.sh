#!/usr/bin/env bash
# Runs the lip-sync benchmark (bench/sync_bench.cpp) at 8 and 16 kHz. Starts a virtual X
# display when there is none; the sound goes to SDL's disk driver (set by the program).
#
#   bench/sync_bench.sh [build dir, default build] [seconds, default 60]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
seconds=${2:-60}
xvfb_pid=""
if [ -z "${DISPLAY:-}" ]; then
    export DISPLAY=:96
    Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true' EXIT
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi
"$build/bench/sync_bench" "$seconds" 8000 16000 2>&1 | grep -v '^CRITICAL'
