#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Export, repair and check speed (bench/export_bench.cpp) against cp of the same recording
# and ffmpeg -c copy of the same streams, in one run. Needs the tools built in the same
# tree; writes a few GB under the temporary directory while it runs.
#
#   bench/export_vs_cp.sh [build dir, default build] [size in MB, default 1024]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
size=${2:-1024}
cmake --build "$build" --target export_bench zentrop-export zentrop-probe >/dev/null
"$build/bench/export_bench" "$size"
