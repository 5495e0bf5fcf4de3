#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Makes bench/compare's table from the data its programs left in one directory, and with
--readme puts the table and the plot into README.md between the performance markers.

    python3 bench/compare_report.py DATA_DIR --table OUT.md [--readme README.md]
"""

import argparse
import json
import os
import re
import statistics
import sys

BEGIN = "<!-- compare:begin -->"
END = "<!-- compare:end -->"


def load(data, name):
    path = os.path.join(data, name)
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)


def core_count(cores):
    """How many cores a taskset list names ("3-6", "11,12,13,14", "1,4-5"); "?" if unknown."""
    if cores == "?":
        return "?"
    count = 0
    for part in cores.split(","):
        first, _, last = part.partition("-")
        count += int(last) - int(first) + 1 if last else 1
    return count


def run_notes(data):
    notes = {}
    path = os.path.join(data, "run.env")
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                key, _, value = line.rstrip("\n").partition("=")
                notes[key] = value
    return notes


def median(values):
    return statistics.median(values) if values else None


def fmt(value, digits=1):
    if value is None:
        return "—"
    if isinstance(value, str):
        return value
    return f"{value:,.{digits}f}"


class Table:
    """Rows of: what, ours, reference, ratio, target, met."""

    def __init__(self):
        self.rows = []

    def add(self, what, ours, reference="—", ratio=None, target="reported", met=None):
        verdict = "—" if met is None else ("yes" if met else "**no**")
        self.rows.append([what, ours, reference, fmt(ratio, 2), target, verdict])

    def markdown(self):
        head = ["Measure", "Ours", "Reference", "Ratio", "Target", "Met?"]
        lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
        lines += ["| " + " | ".join(row) + " |" for row in self.rows]
        return "\n".join(lines)


def playback_row(run, key):
    """Median of ours, of the peer, and of the per-round ratios of one playback_bench row."""
    row = (run or {}).get("rows", {}).get(key)
    if not row:
        return None, None, None
    ours, peer = row["ours"], row["peer"]
    ratios = [o / p for o, p in zip(ours, peer) if p > 0]
    return median(ours), median(peer), median(ratios)


def gbench_medians(run, prefix):
    """Google Benchmark results whose name starts with prefix: median aggregates when the
    benchmark repeats, the plain runs otherwise."""
    chosen = [b for b in (run or {}).get("benchmarks", []) if b["name"].startswith(prefix)]
    medians = [b for b in chosen if b.get("aggregate_name") == "median"]
    return {b["name"]: b for b in (medians or [b for b in chosen if b.get("run_type") != "aggregate"])}


def to_ms(bench):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[bench.get("time_unit", "ns")]
    return bench["real_time"] * scale


def build_table(data):
    t = Table()
    playback = load(data, "playback.json")
    software = load(data, "playback-software.json")
    two = load(data, "playback-2cores.json")
    trace = load(data, "trace.json")
    pacing = load(data, "pacing.json")
    pacing2 = load(data, "pacing-2cores.json")
    fmtb = load(data, "format.json")
    audio = load(data, "audio.json")
    notes = run_notes(data)
    cores = notes.get("cores", "?")
    two_cores = notes.get("two_cores", "?")
    n = core_count(cores)

    # Decode + present, unpaced.
    for key, label, target, goal in (
        ("unpaced_1080", "1080p", "≥ 1.0", 1.0),
        ("unpaced_720", "720p", "reported", None),
    ):
        o, p, r = playback_row(playback, key)
        t.add(
            f"Decode + present, unpaced, {label} → 1280×720 picture (pictures/s, {n} cores)",
            fmt(o),
            f"{fmt(p)} (`ffmpeg -threads 1 -f null`, decode only)",
            r,
            target,
            None if goal is None or r is None else r >= goal,
        )

    # CPU of real-time playback in the real window.
    cpu_rows = (
        (playback, "cpu_720", "720p25 1× in a 1280×720 picture, whole process, SDL's default renderer",
         "`ffplay -an -x 1280 -y 720`", "≤ 0.5", 0.5),
        (software, "cpu_720", "720p25 1× in a 1280×720 picture, whole process, software renderer",
         "ffplay, software renderer", "≤ 0.7", 0.7),
        (playback, "cpu_720_own", "720p25 1×, own threads (without Mesa's llvmpipe workers)",
         "ffplay's own threads", "≤ 0.7", 0.7),
        (playback, "cpu_1080_fs", "1080p25 1×, full screen 1920×1080, whole process",
         "`ffplay -fs`", "≤ 0.5", 0.5),
    )
    for run, key, label, peer, target, goal in cpu_rows:
        o, p, r = playback_row(run, key)
        t.add(f"CPU of real-time playback: {label} (ms per s)", fmt(o, 0),
              f"{fmt(p, 0)} ({peer})", r, target,
              None if goal is None or r is None else r <= goal)

    # Release jitter over the long play.
    if trace:
        t.add(
            f"Release jitter at 720p25 1×, {trace['seconds']:.0f} s in the real window "
            "(each picture's drawing against the 40 ms grid): p50 / p99 (ms)",
            f"{trace['jitter_p50_ms']:.2f} / {trace['jitter_p99_ms']:.2f}",
            "— (ffplay's presented pictures are not observable)",
            None,
            "p99 ≤ 10",
            trace["jitter_p99_ms"] <= 10,
        )
        t.add(
            "Pictures drawn per second over that play",
            f"{trace['pictures_per_s']:.2f}",
            "25 (the recording)",
            trace["pictures_per_s"] / 25,
            "reported",
        )
    else:
        t.add("Release jitter at 720p25 1×: p50 / p99 (ms)", "—", "—", None, "p99 ≤ 10")

    # Sound start.
    starts = gbench_medians(audio, "BM_AudioStartFromPlay/")
    if starts:
        by_rate = {name.split("/")[1]: to_ms(b) for name, b in starts.items()}
        ours = " / ".join(f"{by_rate[r]:.1f}" for r in ("8000", "16000") if r in by_rate)
        t.add("Audio start latency, `Play` → both wave buffers queued, 8 / 16 kHz (ms)", ours)
    else:
        t.add("Audio start latency, `Play` → both wave buffers queued (ms)", "—")

    # Memory.
    o, p, r = playback_row(playback, "memory_1080")
    t.add("Memory peak (VmHWM), 1080p25 full screen (MiB)", fmt(o), f"{fmt(p)} (`ffplay -fs`)",
          r, "≤ 0.6", None if r is None else r <= 0.6)

    # Reading.
    jumps = gbench_medians(fmtb, "BM_JumpDayIndex/")
    if jumps:
        worst = max(to_ms(b) for b in jumps.values())
        t.add("`Jump` on a 24-hour index (86,400 entries), median, worst of 4 targets (ms)",
              f"{worst:.3f}", "—", None, "< 2", worst < 2)
    read = gbench_medians(fmtb, "BM_ReadPacketAllRecords")
    plain = gbench_medians(fmtb, "BM_PlainSequentialRead")
    if read and plain:
        a = next(iter(read.values()))["bytes_per_second"] / 1e6
        b = next(iter(plain.values()))["bytes_per_second"] / 1e6
        t.add("Reading a 200 MB recording with `ReadPacket` (MB/s, page cache warm)", fmt(a, 0),
              f"{fmt(b, 0)} (plain `fread`, 1 MiB blocks)", a / b, "≥ 0.7", a / b >= 0.7)

    # Speed steps.
    if pacing:
        steps = pacing["steps"]
        worst = max(steps, key=lambda s: abs(s["pace"] - 1))
        err = abs(worst["pace"] - 1) * 100
        streams = sorted({s["stream"] for s in steps})
        t.add(
            f"Speed steps 1–5× ({', '.join(streams)}): worst pace error, {n} cores (%)",
            f"{err:.2f} ({worst['stream']} {worst['speed']}×)",
            "the chosen speed",
            None,
            "≤ 0.5",
            err <= 0.5,
        )
    for label, steps_run, play_run in ((f"{n} cores", pacing, playback),
                                       (f"2 cores ({two_cores})", pacing2, two)):
        step5 = next((s for s in (steps_run or {}).get("steps", [])
                      if s["stream"] == "1080p25" and s["speed"] == 5), None)
        mpv_pace, _, _ = playback_row(play_run, "mpv_pace_5x")
        mpv_ref = f"{mpv_pace:.4f} (mpv's own)" if mpv_pace else "—"
        if step5:
            err = abs(step5["pace"] - 1) * 100
            t.add(f"1080p25 at 5×, {label}: pace / speed", f"{step5['pace']:.4f}", mpv_ref, None,
                  "within 0.5 %", err <= 0.5)
        o, p, r = playback_row(play_run, "cpu_1080_5x")
        d, dp, dr = playback_row(play_run, "drawn_1080_5x")
        if o is not None:
            t.add(f"1080p25 at 5×, {label}: pictures drawn per s in a 1280×720 picture", fmt(d),
                  f"{fmt(dp)} (mpv: shown, not dropped)" if dp else "—", dr)
            four = steps_run is pacing
            t.add(f"1080p25 at 5×, {label}: CPU (ms per s)", fmt(o, 0),
                  f"{fmt(p, 0)} (`mpv --speed=5`)" if p else "— (no mpv)", r,
                  "< 1.0" if four else "reported",
                  None if not four or r is None else r < 1.0)

    o, _, _ = playback_row(playback, "first_picture")
    t.add("Drop to first picture, 720p25 (ms)", fmt(o, 0))
    return t, notes


def heading(notes):
    kind = "quick run" if notes.get("quick") == "1" else "full run"
    minutes = int(notes.get("run_seconds", "0")) / 60
    return (
        f"Measured {notes.get('date', '?')} on {notes.get('cpu', '?')}, "
        f"{notes.get('nproc', '?')} cores (nproc), pinned to cores {notes.get('cores', '?')}; "
        f"load average {notes.get('load', '?')} at the start; FFmpeg {notes.get('ffmpeg', '?')}, "
        f"mpv {notes.get('mpv', '?') or '—'}; {kind}, {minutes:.0f} min. "
        "Ratios are ours / the reference's, medians of the rounds."
    )


def readme_section(table, notes):
    return "\n".join([
        BEGIN,
        heading(notes),
        "",
        table.markdown(),
        "",
        "![Picture intervals of a 1× playback and CPU per second against ffplay](docs/compare.png)",
        END,
    ])


def update_readme(path, section):
    with open(path) as f:
        text = f.read()
    if BEGIN in text and END in text:
        text = re.sub(re.escape(BEGIN) + ".*?" + re.escape(END), lambda _: section, text,
                      flags=re.S)
    else:
        intro = (
            "## Performance\n\n"
            "How the player compares with FFmpeg's own tools (and mpv at five times) on the\n"
            "same recordings, in one run on the same machine. `bench/compare --readme` measures\n"
            "again and rewrites this part; `bench/README.md` says what each row measures.\n\n"
        )
        block = intro + section + "\n\n"
        at = text.find("## Known limits")
        text = text[:at] + block + text[at:] if at >= 0 else text.rstrip("\n") + "\n\n" + block
    with open(path, "w") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("data")
    parser.add_argument("--table", required=True)
    parser.add_argument("--readme")
    args = parser.parse_args()
    table, notes = build_table(args.data)
    with open(args.table, "w") as f:
        f.write(heading(notes) + "\n\n" + table.markdown() + "\n")
    if args.readme:
        update_readme(args.readme, readme_section(table, notes))
    return 0


if __name__ == "__main__":
    sys.exit(main())
