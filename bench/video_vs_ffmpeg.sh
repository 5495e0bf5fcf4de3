#!/usr/bin/env bash
# Runs the video benchmarks (bench/video_bench.cpp) with the reference tools beside them:
# ffmpeg for the unpaced decode, ffplay in a 1280x720 window for the CPU of real-time
# playback. Starts a virtual X display for ffplay when there is none.
#
#   bench/video_vs_ffmpeg.sh [build dir, default build] [benchmark options...]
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
"$build/bench/video_bench" "$@"
