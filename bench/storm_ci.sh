#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# What the storm adds to the test command on two cores: each of its parts as
# scripts/test.sh runs it, pinned by taskset to two cores (BENCH_TWO_CORES, default 0,1)
# with two jobs, as on a two-core machine; then the total, against the 4 minutes allowed.
#
#   bench/storm_ci.sh [--display :N]
#
# The parts: building the storm in the plain tree (the driver and its tests), in the
# AddressSanitizer tree and in the ThreadSanitizer tree (there the player itself, which only
# the storm needs), each from its objects removed, less the same build with nothing to do;
# the driver's tests in the plain tree; the AddressSanitizer tree's storms (the fixed seed's
# minute and the chosen seed's 30 s); the ThreadSanitizer tree's storm. The trees are
# configured as the test command configures them and built first. The driver's tests need a
# display with a window manager: DISPLAY's, or Xvfb with openbox started on --display
# (default :97); the storms start displays of their own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
display=":97"
while [ $# -gt 0 ]; do
    case "$1" in
        --display) display=$2; shift 2 ;;
        *) echo "usage: bench/storm_ci.sh [--display :N]" >&2; exit 2 ;;
    esac
done
cores=${BENCH_TWO_CORES:-0,1}
pinned() { taskset -c "$cores" "$@"; }

driver="-DZENTROP_STORM_DRIVER=$root/build/tests/storm/zentrop-storm"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
CC=clang CXX=clang++ cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DZENTROP_SANITIZE=ON \
    "$driver" >/dev/null
CC=clang CXX=clang++ cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENTROP_TSAN=ON \
    "$driver" >/dev/null
cmake --build build -j "$(nproc)" >/dev/null
cmake --build build-asan -j "$(nproc)" >/dev/null
cmake --build build-tsan -j "$(nproc)" --target threaded_tests >/dev/null

names=()
seconds=()
rm -rf build/storm-ci
mkdir -p build/storm-ci
# Wall time of a command, in seconds; its output goes to build/storm-ci/<part>.log.
timed() {
    local start end log="build/storm-ci/${#names[@]}.log"
    start=$EPOCHREALTIME
    if ! "$@" >>"$log" 2>&1; then
        echo "failed: $* ($log)" >&2
        exit 1
    fi
    end=$EPOCHREALTIME
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", e - s }'
}
part() {
    local name=$1 took
    shift
    took=$(timed "$@")
    seconds+=("$took")
    names+=("$name")
}
build() {
    local tree=$1 target=$2
    pinned cmake --build "$tree" -j 2 ${target:+--target "$target"}
}
# A tree's build with the storm's objects and programs removed (and the paths given), less
# the same build with nothing to do (make's own walk through the tree).
build_part() {
    local name=$1 tree=$2 target=$3 idle full
    shift 3
    idle=$(timed build "$tree" "$target")
    make -C "$tree/tests/storm" clean >/dev/null
    for path in "$@"; do rm -rf "${tree:?}/$path"; done
    full=$(timed build "$tree" "$target")
    seconds+=("$(awk -v f="$full" -v i="$idle" 'BEGIN { d = f - i; printf "%.1f", (d > 0 ? d : 0) }')")
    names+=("$name (a build with nothing to do: $idle)")
}

build_part "building the storm, plain tree (the driver, its tests)" build ""
build_part "building the storm, AddressSanitizer tree" build-asan ""
build_part "building the storm, ThreadSanitizer tree (the player)" \
    build-tsan threaded_tests ui/zentrop ui/CMakeFiles/zentrop.dir/main.cpp.o

xvfb_pid=""
wm_pid=""
trap '[ -n "$wm_pid" ] && kill "$wm_pid"; [ -n "$xvfb_pid" ] && kill "$xvfb_pid"; true' EXIT
if [ -z "${DISPLAY:-}" ]; then
    export DISPLAY=$display
    Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
    openbox --sm-disable >/dev/null 2>&1 &
    wm_pid=$!
    for _ in $(seq 50); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window &&
        break; sleep 0.1; done
fi
export SDL_AUDIODRIVER=dummy
part "the driver's tests, plain tree" \
    pinned ctest --test-dir build --output-on-failure -j 2 -R '^Storm[A-Za-z]*\.'
part "the storms, AddressSanitizer tree" \
    env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" \
    taskset -c "$cores" ctest --test-dir build-asan --output-on-failure -j 2 -L storm
part "the storm, ThreadSanitizer tree" \
    env TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp" \
    taskset -c "$cores" ctest --test-dir build-tsan --output-on-failure -j 2 -L storm

echo "| Part, on cores $cores | Seconds |"
echo "|---|---|"
total=0
for i in "${!names[@]}"; do
    echo "| ${names[$i]} | ${seconds[$i]} |"
    total=$(awk -v t="$total" -v s="${seconds[$i]}" 'BEGIN { printf "%.1f", t + s }')
done
echo "| **total** (allowed: 240) | **$total** |"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
