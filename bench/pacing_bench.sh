#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs the pacing benchmark (bench/pacing_bench.cpp) on two cores (taskset -c 0,1) and then
# on all of them. Starts a virtual X display when there is none.
#
#   bench/pacing_bench.sh [build dir, default build] [seconds per step] [repeats]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
source "$root/bench/display.sh"
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
echo "== two cores (taskset -c 0,1)"
taskset -c 0,1 "$build/bench/pacing_bench" "$@"
echo "== all cores"
"$build/bench/pacing_bench" "$@"
