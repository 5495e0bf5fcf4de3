# SPDX-License-Identifier: GPL-2.0-or-later
# Sourced by the benchmark scripts: starts a virtual X display when there is none (or,
# with BENCH_DISPLAY=:N, always one of its own at :N) and stops it when the script ends.
bench_xvfb_pid=""
if [ -n "${BENCH_DISPLAY:-}" ] || [ -z "${DISPLAY:-}" ]; then
    export DISPLAY=${BENCH_DISPLAY:-:96}
    if [ -n "${BENCH_DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
        echo "display $DISPLAY is already in use; choose another" >&2
        exit 1
    fi
    Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    bench_xvfb_pid=$!
    trap '[ -n "$bench_xvfb_pid" ] && kill "$bench_xvfb_pid" 2>/dev/null || true' EXIT
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi
