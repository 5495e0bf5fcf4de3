# Sourced by the benchmark scripts: starts a virtual X display when there is none and
# stops it when the script ends.
bench_xvfb_pid=""
if [ -z "${DISPLAY:-}" ]; then
    export DISPLAY=:96
    Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    bench_xvfb_pid=$!
    trap '[ -n "$bench_xvfb_pid" ] && kill "$bench_xvfb_pid" 2>/dev/null || true' EXIT
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi
