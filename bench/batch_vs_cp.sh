#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# A card's worth of recordings in one run, side by side: zentrop-export of N recordings
# (default 200 of about 10 MB, 2 GB in all, in day folders, -r) with -j 1 and -j 4 on
# four cores, against `cp -r` of the same files; --merge of each day's recordings
# against the plain export of the same recordings one by one; zentrop-thumbnail of a
# 1080p recording (wall time with the process start, peak memory) against ffmpeg making
# the same PNG from the same stream. Page cache warm; every run starts after a sync, and
# its outputs are removed after it. Medians of R rounds (default 3).
#
#   bench/batch_vs_cp.sh [build dir, default build] [recordings, default 200] [rounds, default 3]
#
# CORES (default: the first four this process may use) pins every run. Work files go to
# BUILD/batch-bench (the inputs stay there for the next run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
count=${2:-200}
rounds=${3:-3}
cmake --build "$build" --target zentrop-export zentrop-thumbnail zentrop-write >/dev/null
tools=$build/tools
work=$build/batch-bench
mkdir -p "$work"
cores=${CORES:-$(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' | while IFS=- read -r a b; do seq "$a" "${b:-$a}"; done | head -4 | paste -sd,)}
pin=(taskset -c "$cores")
per_day=20
days=$(((count + per_day - 1) / per_day))

# One 1920x1080 25 fps recording of 15 s with sound (about 10 MB), then copies of it
# named by their start times: 20 a day, 20 s apart (a 5 s gap between two).
ff=(ffmpeg -nostdin -hide_banner -loglevel error -y)
one=$work/one.264
if [ ! -s "$one" ]; then
    "${ff[@]}" -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 15 -c:v libx264 -preset veryfast \
        -pix_fmt yuv420p -bf 0 -g 25 -bsf:v h264_mp4toannexb -f h264 "$work/one.h264"
    "${ff[@]}" -f lavfi -i sine=frequency=440:sample_rate=16000 -t 15 -c:a aac -b:a 32k \
        -f adts "$work/one.aac"
    "$tools/zentrop-write" --video "$work/one.h264" --audio "$work/one.aac" -o "$one" >/dev/null
fi
in=$work/in-$count
if [ ! -d "$in" ]; then
    for ((i = 0; i < count; i++)); do
        day=$((i / per_day + 1))
        second=$(((i % per_day) * 20))
        folder=$(printf '%s/2024-05-%02d' "$in.partial" "$day")
        mkdir -p "$folder"
        cp "$one" "$(printf '%s/cam_202405%02d_12%02d%02d.264' "$folder" "$day" $((second / 60)) $((second % 60)))"
    done
    mv "$in.partial" "$in"
fi
bytes=$(du -sb "$in" | cut -f1)
cat "$in"/*/*.264 >/dev/null  # warm

now() { date +%s.%N; }
# Runs a command once, after a sync, and prints its wall seconds; OUT is removed after.
timed() {
    local out=$1
    shift
    rm -rf "$out"
    sync
    local t0 t1
    t0=$(now)
    "$@" >/dev/null 2>"$work/last.err" || { echo "failed: $*" >&2; cat "$work/last.err" >&2; exit 1; }
    t1=$(now)
    rm -rf "$out"
    echo "$t1 - $t0" | bc -l
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Median of ROUNDS runs of a command.
rounds_of() {
    local out=$1
    shift
    for ((r = 0; r < rounds; r++)); do timed "$out" "$@"; done | median
}
mbps() { echo "$1 / $2 / 1000000" | bc -l; }

echo "recordings: $count in $days day folders, $((bytes / 1000000)) MB; cores $cores; $rounds rounds; page cache warm"
t_cp=$(rounds_of "$work/out-cp" "${pin[@]}" cp -r "$in" "$work/out-cp")
t_j1=$(rounds_of "$work/out-j1" "${pin[@]}" "$tools/zentrop-export" -r -j 1 -o "$work/out-j1" "$in")
t_j4=$(rounds_of "$work/out-j4" "${pin[@]}" "$tools/zentrop-export" -r -j 4 -o "$work/out-j4" "$in")

# One day: merged into one file, and exported one by one.
day_in=$in/2024-05-01
day_bytes=$(du -sb "$day_in" | cut -f1)
t_day_single=$(rounds_of "$work/out-day" "${pin[@]}" "$tools/zentrop-export" -j 1 -o "$work/out-day" "$day_in")
t_day_merge=$(rounds_of "$work/out-merge" "${pin[@]}" sh -c "mkdir -p '$work/out-merge' && '$tools/zentrop-export' --merge '$day_in' '$work/out-merge/day.mp4'")

# Thumbnails: 20 runs each, wall time with the process start, and the peak memory.
thumbs() {
    local i
    for ((i = 0; i < 20; i++)); do
        /usr/bin/time -f '%e %M' "${pin[@]}" "$@" 2>&1 >/dev/null | tail -1
    done
}
thumb=$(thumbs "$tools/zentrop-thumbnail" "$one" "$work/thumb.png")
ref=$(thumbs "${ff[@]}" -ss 1.5 -i "$work/one.h264" -frames:v 1 -vf scale=256:144:flags=lanczos "$work/ref.png")
thumb_ms=$(echo "$thumb" | awk '{ print $1 * 1000 }' | median)
thumb_mb=$(echo "$thumb" | awk '{ print $2 / 1024 }' | sort -g | tail -1)
ref_ms=$(echo "$ref" | awk '{ print $1 * 1000 }' | median)
ref_mb=$(echo "$ref" | awk '{ print $2 / 1024 }' | sort -g | tail -1)

cp_mbps=$(mbps "$bytes" "$t_cp")
j1_mbps=$(mbps "$bytes" "$t_j1")
j4_mbps=$(mbps "$bytes" "$t_j4")
single_mbps=$(mbps "$day_bytes" "$t_day_single")
merge_mbps=$(mbps "$day_bytes" "$t_day_merge")
row() { printf '| %s | %s | %s | %s | %s |\n' "$@"; }
yes_no() { awk -v v="$1" -v t="$2" -v dir="$3" 'BEGIN { ok = dir == ">=" ? v >= t : v <= t; print ok ? "yes" : "**no**" }'; }
r34=$(echo "$j4_mbps / $j1_mbps" | bc -l)
rcp=$(echo "$j4_mbps / $cp_mbps" | bc -l)
rmerge=$(echo "$merge_mbps / $single_mbps" | bc -l)
echo
row "Measure" "Ours" "Reference" "Ratio" "Target, met?"
row "---" "---" "---" "---" "---"
row "Batch export -j 4 (MB/s)" "$(printf %.0f "$j4_mbps")" "$(printf %.0f "$j1_mbps") (-j 1)" "$(printf %.2f "$r34")" "≥ 3, $(yes_no "$r34" 3 '>=')"
row "Batch export -j 4 (MB/s)" "$(printf %.0f "$j4_mbps")" "$(printf %.0f "$cp_mbps") (cp -r)" "$(printf %.2f "$rcp")" "≥ 0.8, $(yes_no "$rcp" 0.8 '>=')"
row "Merge of a day, $per_day recordings (MB/s)" "$(printf %.0f "$merge_mbps")" "$(printf %.0f "$single_mbps") (each exported alone)" "$(printf %.2f "$rmerge")" "≥ 0.9, $(yes_no "$rmerge" 0.9 '>=')"
row "Thumbnail of 1080p, wall with process start (ms)" "$(printf %.0f "$thumb_ms")" "$(printf %.0f "$ref_ms") (ffmpeg, same PNG)" "$(echo "$thumb_ms / $ref_ms" | bc -l | xargs printf %.2f)" "≤ 100 ms, $(yes_no "$thumb_ms" 100 '<=')"
row "Thumbnail of 1080p, peak memory (MB)" "$(printf %.1f "$thumb_mb")" "$(printf %.1f "$ref_mb") (ffmpeg)" "$(echo "$thumb_mb / $ref_mb" | bc -l | xargs printf %.2f)" "≤ 40 MB, $(yes_no "$thumb_mb" 40 '<=')"
