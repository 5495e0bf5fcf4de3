#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs the video benchmarks (bench/video_bench.cpp) with the reference tools beside them:
# ffmpeg for the unpaced decode, ffplay in a 1280x720 window for the CPU of real-time
# playback. Starts a virtual X display for ffplay when there is none.
#
#   bench/video_vs_ffmpeg.sh [build dir, default build] [benchmark options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
source "$root/bench/display.sh"
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
"$build/bench/video_bench" "$@"
