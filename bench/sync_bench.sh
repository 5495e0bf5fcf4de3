#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs the lip-sync benchmark (bench/sync_bench.cpp) at 8 and 16 kHz. Starts a virtual X
# display when there is none; the sound goes to SDL's disk driver (set by the program).
#
#   bench/sync_bench.sh [build dir, default build] [seconds, default 60]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
seconds=${2:-60}
source "$root/bench/display.sh"
"$build/bench/sync_bench" "$seconds" 8000 16000 2>&1 | grep -v '^CRITICAL'
