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
source "$root/bench/display.sh"
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
echo "== default renderer"
"$build/bench/playback_bench" "$@"
echo "== software renderer (SDL_FRAMEBUFFER_ACCELERATION=0)"
"$build/bench/playback_bench" --software "$@"
echo "== default renderer, two cores (taskset -c 0,1)"
taskset -c 0,1 "$build/bench/playback_bench" "$@"
