#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The picture over the position slider while 1080p25 plays at 1x in the real main window:
# pacing_bench's pace of the same recording without and then with the pointer moving over
# the slider every 100 ms, back and forth over the seconds, in one run; and how long each
# picture took from the move to the screen (decoded, or from the cache).
#
#   bench/sliderpicture_bench.sh [build dir, default build] [seconds, default 8] [repeats, default 2]
#
# Needs DISPLAY (an X server with a window manager; bench/compare starts one).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
seconds=${2:-8}
repeats=${3:-2}
cmake --build "$build" --target pacing_bench >/dev/null
echo "without the pointer over the slider:"
"$build/bench/pacing_bench" --streams 1080p25 --speeds 1 "$seconds" "$repeats"
echo
echo "with the pointer moving over the slider every 100 ms:"
"$build/bench/pacing_bench" --streams 1080p25 --speeds 1 --hover 100 "$seconds" "$repeats"
