#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs the playback benchmark (bench/playback_bench.cpp) with SDL's default renderer and
# then fully in software, ffplay beside it in each; then the five-times step on two cores.
# Starts a virtual X display when there is none.
#
#   bench/playback_vs_ffplay.sh [build dir, default build] [seconds per run] [rounds]
#   (BENCH_TWO_CORES=3,4 picks the two cores of the last step; 0,1 by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
source "$root/bench/display.sh"
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
# The two cores of the last step (on a shared machine, two of the cores given to the run).
two_cores=${BENCH_TWO_CORES:-0,1}
echo "== default renderer"
"$build/bench/playback_bench" "$@"
echo "== software renderer (SDL_FRAMEBUFFER_ACCELERATION=0)"
"$build/bench/playback_bench" --software "$@"
echo "== default renderer, two cores (taskset -c $two_cores)"
taskset -c "$two_cores" "$build/bench/playback_bench" "$@"
