#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The Debian package on a fresh Debian 12, as a user meets it: a minimal bookworm root is
# made from Debian's mirror, the package built from BUILD_DIR is installed into it with
# `apt install ./zentrop_*.deb` (its dependencies from the mirror), and then:
#   - the programs, tools, skin, icons, menu entry and MIME type are in their places, every
#     program finds all its libraries, the tools run on a recording;
#   - the menu entry is valid and names an existing program and icon, and the desktop
#     launches the player through it (gtk-launch); the icon cache holds the icon;
#   - a ".264" file is a camera recording to the desktop (GIO, by name and by content);
#   - a file manager's thumbnail of it is made for the user through the installed
#     .thumbnailer entry, where the thumbnail cache of the freedesktop convention keeps it;
#   - the player plays a recording on the host's display and takes a snapshot, as an
#     ordinary user and as root: it lands in that user's pictures folder
#     (~/Pictures/Zentrop/<day>/), byte for byte a picture of the recording as FFmpeg
#     decodes it, the log names it, and nothing is written under /usr;
#   - apt remove, apt purge, and dpkg -i then dpkg -r leave nothing of the package behind,
#     and the desktop's caches forget it again.
#
# usage: packaging/fresh-install-check.sh BUILD_DIR
# Exit status: 0 passed, 1 the package misbehaved, 77 skipped because this system cannot
# make or enter such a root (not root, no mirror, mounts or chroot not permitted).
# The player part needs DISPLAY (an X server whose socket is in /tmp/.X11-unix, with a
# window manager) and xdotool and ImageMagick on the host; without them it is skipped.
#
# Work files go to BUILD_DIR/fresh-install/: the base root as a tarball (kept for a week),
# the downloaded packages (kept, so that a rerun downloads only what changed), the logs and
# screenshots of the last run. Every mount is made in a mount namespace of this script's
# own, so none outlives it, and each one is also undone on exit.
set -uo pipefail
# UTF-8 throughout: the windows' titles are Chinese.
export LC_ALL=C.UTF-8

readonly SKIP=77
readonly SUITE=bookworm
readonly BASE_MAX_AGE_DAYS=7
readonly USER_NAME=viewer
readonly PLAYER_TITLE="mavlin视频播放器"

say() { printf 'fresh-install: %s\n' "$*"; }
failures=0
# Stops the check for a reason of this system's; a check that already failed still fails.
skip() {
    if [ "$failures" -ne 0 ]; then
        say "stopped ($*) after $failures failed check(s)"
        exit 1
    fi
    say "SKIP: $*"
    exit "$SKIP"
}
fail() {
    say "FAIL: $*"
    failures=$((failures + 1))
}
# expect DESCRIPTION COMMAND...: a check of the package; its failure is the package's.
expect() {
    local what=$1
    shift
    if "$@"; then say "ok: $what"; else fail "$what"; fi
}

now() { date +%s; }
elapsed_since() { echo "$(($(now) - $1)) s"; }

# Setting up, outside the mount namespace ---------------------------------------------

outside() {
    local build=$1
    [ -f "$build/CPackConfig.cmake" ] || { say "no CPackConfig.cmake in $build"; exit 1; }
    [ "$(id -u)" -eq 0 ] || skip "a root of its own needs root"
    command -v mmdebstrap >/dev/null || skip "mmdebstrap is not installed"
    command -v unshare >/dev/null || skip "unshare is not installed"
    unshare --mount --propagation private true 2>/dev/null ||
        skip "mount namespaces are not permitted here"

    local work=$build/fresh-install
    mkdir -p "$work/archives" "$work/logs"
    local started
    started=$(now)

    # The package, as `cpack -G DEB` makes it in the build tree.
    rm -rf "$work/deb"
    if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/logs/cpack.log" 2>&1; then
        say "cpack failed:"
        cat "$work/logs/cpack.log"
        exit 1
    fi
    local debs=("$work"/deb/zentrop_*.deb)
    [ -f "${debs[0]}" ] || { say "cpack made no zentrop_*.deb"; exit 1; }

    # The base root: the minimal variant of Debian 12 from its mirror, with its updates
    # and security updates. Failing to make it says nothing about the package.
    local base=$work/$SUITE-minbase.tar
    if [ -n "$(find "$base" -mtime -"$BASE_MAX_AGE_DAYS" 2>/dev/null)" ]; then
        say "base root: cached $base"
    else
        say "base root: making $SUITE (minbase) from the mirror"
        local t
        t=$(now)
        if ! mmdebstrap --variant=minbase --mode=root --format=tar "$SUITE" "$base.partial" \
            >"$work/logs/mmdebstrap.log" 2>&1 </dev/null; then
            rm -f "$base.partial"
            tail -5 "$work/logs/mmdebstrap.log"
            skip "cannot make a $SUITE root here (no mirror reachable?)"
        fi
        mv "$base.partial" "$base"
        say "base root: made in $(elapsed_since "$t")"
    fi

    local recording=$work/recording.264
    make_recording "$build" "$work" "$recording" || { say "cannot make a recording"; exit 1; }

    local root=$work/root
    clear_root "$root" || exit 1
    mkdir -p "$root"
    tar -C "$root" -xf "$base" || skip "cannot unpack the base root"

    # Stopped, the check is stopped too: it undoes its own mounts and ends its programs.
    local status=0 inner
    unshare --mount --propagation private -- "$BASH" "$0" --inside "$root" "${debs[0]}" \
        "$recording" "$work" &
    inner=$!
    trap 'kill -TERM "$inner" 2>/dev/null' INT TERM
    until wait "$inner"; status=$?; ! kill -0 "$inner" 2>/dev/null; do :; done
    trap - INT TERM
    clear_root "$root" || status=1
    say "total $(elapsed_since "$started")"
    exit "$status"
}

# A root left by an earlier run is removed, unless something is still mounted in it.
clear_root() {
    local root=$1
    [ -e "$root" ] || return 0
    if grep -q " $(realpath "$root")[/ ]" /proc/self/mountinfo; then
        say "something is still mounted under $root: not removing it"
        return 1
    fi
    rm -rf --one-file-system "$root"
}

# A few seconds of a test picture and a tone, encoded with FFmpeg and written with the
# project's own writer.
make_recording() {
    local build=$1 work=$2 out=$3
    local ff=(ffmpeg -nostdin -hide_banner -loglevel error -y)
    [ -s "$out" ] && return 0
    "${ff[@]}" -f lavfi -i testsrc=size=320x240:rate=25 -t 4 -c:v libx264 -preset veryfast \
        -pix_fmt yuv420p -bf 0 -g 25 -bsf:v h264_mp4toannexb -f h264 "$work/video.h264" &&
        "${ff[@]}" -f lavfi -i sine=frequency=440:sample_rate=16000 -t 4 -c:a aac -b:a 32k \
            -f adts "$work/audio.aac" &&
        "$build/tools/zentrop-write" --video "$work/video.h264" --audio "$work/audio.aac" \
            -o "$out.partial" >/dev/null &&
        mv "$out.partial" "$out"
}

# Inside the mount namespace ----------------------------------------------------------

root=""
work=""
user_id=""
mounts=()
players=()
cleanup() {
    local pid i
    for pid in "${players[@]}"; do kill "$pid" 2>/dev/null; done
    # Whatever still runs in the root (a program the desktop started for the user).
    for pid in $(processes_in_root); do kill -9 "$pid" 2>/dev/null; done
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" 2>/dev/null
    done
}

processes_in_root() {
    local dir
    for dir in /proc/[0-9]*; do
        [ "$(readlink "$dir/root" 2>/dev/null)" = "$root" ] && echo "${dir#/proc/}"
    done
}

mount_into() {
    local target=$root/$1
    shift
    mkdir -p "$target"
    mount "$@" "$target" || return 1
    mounts+=("$target")
}

# in_root COMMAND...: as root inside the root, with a plain environment.
in_root() {
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}
# as_user COMMAND...: as the ordinary user, in the session a desktop would give.
as_user() {
    chroot --userspec="$USER_NAME:$USER_NAME" "$root" /usr/bin/env -i PATH=/usr/bin:/bin \
        HOME="/home/$USER_NAME" USER="$USER_NAME" LANG=C.UTF-8 DISPLAY="${DISPLAY:-}" \
        GSETTINGS_BACKEND=memory "$@"
}

apt_in_root() {
    local log=$1
    shift
    in_root apt-get -y -o Dpkg::Use-Pty=0 "$@" >"$work/logs/$log" 2>&1
}

inside() {
    root=$1
    local deb=$2 recording=$3
    work=$4
    trap cleanup EXIT
    trap 'exit 1' INT TERM

    mount_into proc -t proc proc || skip "cannot mount /proc in the root"
    mount_into var/cache/apt/archives --bind "$work/archives" ||
        skip "cannot bind-mount the package cache"
    in_root true || skip "chroot is not permitted here"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    # As in any chroot: packages do not start services here.
    printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
    chmod 755 "$root/usr/sbin/policy-rc.d"
    cp "$deb" "$root/tmp/"
    local pkg=/tmp/${deb##*/}
    in_root useradd --create-home --shell /bin/bash "$USER_NAME" || skip "useradd failed"
    user_id=$(in_root id -u "$USER_NAME")
    install -o "$user_id" -g "$user_id" -m 644 "$recording" "$root/home/$USER_NAME/recording.264"

    local t
    t=$(now)
    # Any list not fetched is the network's fault, not the package's.
    apt_in_root update.log update --error-on=any ||
        skip "apt-get update in the root failed (no mirror reachable?)"
    say "apt update: $(elapsed_since "$t")"
    # What apt would do: a package whose dependencies cannot be met fails here.
    expect "apt can meet the package's dependencies from $SUITE" \
        apt_in_root simulate.log install --simulate "$pkg"
    [ "$failures" -eq 0 ] || { sed -n '/^E:/p;/^ /p' "$work/logs/simulate.log"; exit 1; }
    t=$(now)
    apt_in_root download.log install --download-only "$pkg" ||
        skip "downloading the dependencies failed (mirror?)"
    say "download: $(elapsed_since "$t") ($(grep -o 'Need to get [^ ]* [A-Za-z]*' "$work/logs/download.log" || echo "all cached"))"

    t=$(now)
    if ! apt_in_root install.log install "$pkg"; then
        fail "apt install ./${deb##*/}"
        tail -20 "$work/logs/install.log"
        exit 1
    fi
    say "apt install ./${deb##*/}: $(elapsed_since "$t"), $(grep -o '[0-9]* newly installed' "$work/logs/install.log")"
    grep -E '^(W|E): ' "$work/logs/install.log" | sed 's/^/fresh-install: apt said: /'

    check_installed_files
    check_programs
    # A desktop has these beside the toolkit: the menu tools and GIO's command line.
    apt_in_root desktop.log install desktop-file-utils libglib2.0-bin ||
        skip "installing the desktop's tools failed (mirror?)"
    check_menu_entry
    check_mime_type
    check_thumbnail
    check_player
    check_removal "$pkg"
    check_dpkg_cycle "$pkg"
    # The kept downloads lose what the mirror no longer has.
    apt_in_root autoclean.log autoclean

    if [ "$failures" -ne 0 ]; then
        say "$failures check(s) failed; logs in $work/logs"
        exit 1
    fi
    say "passed"
    exit 0
}

# The checks ---------------------------------------------------------------------------

source_dir=$(cd "$(dirname "$0")/.." && pwd)

expected_programs() {
    echo zentrop
    local main
    for main in "$source_dir"/tools/*.cpp; do basename "$main" .cpp; done
}

exists_in_root() { [ -f "$root/$1" ]; }
executable_in_root() { [ -f "$root/$1" ] && [ -x "$root/$1" ]; }

check_installed_files() {
    local program bitmap size
    for program in $(expected_programs); do
        expect "/usr/bin/$program is installed" executable_in_root "usr/bin/$program"
        expect "$program has its manual page" exists_in_root "usr/share/man/man1/$program.1.gz"
    done
    for bitmap in "$source_dir"/res/*.bmp; do
        exists_in_root "usr/share/zentrop/${bitmap##*/}" ||
            fail "skin bitmap ${bitmap##*/} missing from /usr/share/zentrop"
    done
    say "ok: the skin is in /usr/share/zentrop ($(ls "$root/usr/share/zentrop" | wc -l) files)"
    for size in 16 32 48 64 128 256; do
        expect "icon ${size}x$size" exists_in_root "usr/share/icons/hicolor/${size}x$size/apps/zentrop.png"
    done
    expect "the package's documents are in /usr/share/doc/zentrop" \
        exists_in_root usr/share/doc/zentrop/copyright
}

no_library_missing() {
    local missing programs
    mapfile -t programs < <(expected_programs)
    missing=$(in_root sh -c 'for p in "$@"; do ldd "/usr/bin/$p" | sed "s|^|$p: |"; done' - \
        "${programs[@]}" | grep 'not found')
    [ -z "$missing" ] || { echo "$missing"; return 1; }
}

probe_reads_the_recording() {
    as_user zentrop-probe "/home/$USER_NAME/recording.264" >"$work/logs/probe.log" 2>&1 &&
        grep -q '(100 video, 64 audio' "$work/logs/probe.log"
}

check_programs() {
    expect "every program finds all its libraries (the declared dependencies suffice)" \
        no_library_missing
    expect "zentrop-probe reads a recording as the user" probe_reads_the_recording
}

desktop_entry_value() {
    sed -n '/^\[Desktop Entry\]/,/^\[/{s/^'"$1"'=//p}' "$root/usr/share/applications/zentrop.desktop"
}

entry_program_exists() {
    local exec
    exec=$(desktop_entry_value Exec)
    in_root sh -c "command -v '${exec%% *}'" >/dev/null
}

entry_icon_exists() {
    local icon
    icon=$(desktop_entry_value Icon)
    [ -n "$icon" ] && ls "$root"/usr/share/icons/hicolor/*/apps/"$icon".png >/dev/null 2>&1
}

# GTK finds icons through the theme's cache once there is one: it must list ours.
icon_cache_has() {
    local cache=$root/usr/share/icons/hicolor/icon-theme.cache
    [ ! -f "$cache" ] || grep -aq zentrop "$cache"
}

check_menu_entry() {
    expect "the menu entry is valid (desktop-file-validate)" \
        in_root desktop-file-validate /usr/share/applications/zentrop.desktop
    expect "the menu entry's program is on PATH" entry_program_exists
    expect "the menu entry's icon is in the hicolor theme" entry_icon_exists
    expect "the icon cache lists the icon" icon_cache_has
}

content_type_is() {
    local type=$1 file=$2
    [ "$(as_user gio info -a standard::content-type "$file" 2>/dev/null |
        sed -n 's/^ *standard::content-type: //p')" = "$type" ]
}

check_mime_type() {
    expect "the MIME database names *.264 (update-mime-database ran)" \
        grep -q '^[0-9]*:video/x-zentrop-264:\*\.264$' "$root/usr/share/mime/globs2"
    expect "a .264 file is a camera recording to the desktop (GIO)" \
        content_type_is video/x-zentrop-264 "/home/$USER_NAME/recording.264"
    cp "$root/home/$USER_NAME/recording.264" "$root/home/$USER_NAME/recording"
    expect "a recording without its extension is told by its content (GIO)" \
        content_type_is video/x-zentrop-264 "/home/$USER_NAME/recording"
    rm -f "$root/home/$USER_NAME/recording"
}

# The thumbnail a file manager makes ---------------------------------------------------

# As GNOME Files, Nemo or tumbler do it: the entry for the file's type from
# /usr/share/thumbnailers, its Exec line with %s (the size), %u or %i (the file) and %o
# (the PNG) filled in, run as the user, the PNG in ~/.cache/thumbnails/normal under the
# MD5 of the file's URI.
thumbnail_made() {
    local entry=$root/usr/share/thumbnailers/zentrop.thumbnailer
    [ -f "$entry" ] || { say "no $entry"; return 1; }
    grep -qx 'MimeType=video/x-zentrop-264;' "$entry" || return 1
    local file=/home/$USER_NAME/recording.264
    local uri=file://$file
    local md5
    md5=$(printf '%s' "$uri" | md5sum | cut -d' ' -f1)
    local cache=/home/$USER_NAME/.cache/thumbnails/normal
    local png=$cache/$md5.png
    local exec
    exec=$(sed -n 's/^Exec=//p' "$entry")
    exec=${exec//%s/128}
    exec=${exec//%u/$uri}
    exec=${exec//%i/$file}
    exec=${exec//%o/$png}
    as_user mkdir -p "$cache" &&
        as_user sh -c "$exec" >"$work/logs/thumbnail.log" 2>&1 || return 1
    [ -f "$root$png" ] || return 1
    # A PNG's IHDR: the signature, then width and height as big-endian words at 16 and 20.
    local width
    width=$(od -An -tu1 -j16 -N4 "$root$png" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 }')
    say "thumbnail: $png, $width pixels wide, $(stat -c %s "$root$png") bytes, owned by $(in_root stat -c %U "$png")"
    cp "$root$png" "$work/logs/thumbnail.png"
    [ "$width" -eq 128 ] && [ "$(stat -c %u "$root$png")" -eq "$user_id" ]
}

check_thumbnail() {
    expect "a file manager's thumbnail of a recording is made for the user (.thumbnailer)" \
        thumbnail_made
}

# The player --------------------------------------------------------------------------

# Polls COMMAND every 0.2 s for at most SECONDS.
wait_for() {
    local tries=$(($1 * 5))
    shift
    local i
    for ((i = 0; i < tries; i++)); do
        "$@" && return 0
        sleep 0.2
    done
    return 1
}

# The first visible window whose title is exactly TITLE.
window_titled() {
    local id
    # By class as well: xdotool matches names in WM_NAME only, which GTK leaves unset.
    for id in $({ xdotool search --onlyvisible --name . && xdotool search --onlyvisible --class .; } 2>/dev/null); do
        [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$1" ] && { echo "$id"; return 0; }
    done
    return 1
}
has_window() { [ -n "$(window_titled "$1")" ]; }

# The mean brightness (0 to 1) of the middle of the player's picture area.
picture_brightness() {
    local window=$1
    import -window "$window" png:- 2>/dev/null |
        convert png:- -crop 400x240+180+110 -colorspace gray -format '%[fx:mean]' info: 2>/dev/null
}
picture_shown() {
    local mean
    mean=$(picture_brightness "$1")
    [ -n "$mean" ] && awk -v m="$mean" 'BEGIN { exit !(m > 0.15) }'
}

screenshot() {
    import -window root "$work/screenshots/$1.png" 2>/dev/null
    say "screenshot: $work/screenshots/$1.png"
}

# Clicks a point of the window, in its own coordinates.
click_in() {
    xdotool mousemove --window "$1" "$2" "$3" click 1
}

# Opens the recording through the open button and GTK's chooser, as a person would.
open_through_chooser() {
    local window=$1 path=$2 chooser _
    for _ in 1 2 3; do
        click_in "$window" 55 492
        wait_for 10 has_window "打开" || continue
        chooser=$(window_titled "打开")
        xdotool windowactivate --sync "$chooser" 2>/dev/null
        sleep 0.5
        xdotool key ctrl+l && xdotool type --delay 20 "$path" && xdotool key Return
        wait_for 5 eval '! has_window "打开"' && return 0
    done
    return 1
}

# The dismissal of the box titled 提示 that the snapshot shows.
dismiss_box() {
    local box
    box=$(window_titled "提示")
    [ -n "$box" ] || return 1
    xdotool windowactivate --sync "$box" 2>/dev/null
    xdotool key Return
    wait_for 5 eval '! has_window "提示"'
}

# play_and_snapshot NAME: with the player's window up, opens the recording, waits for its
# pictures, presses the snapshot button and waits for the box that answers it.
play_and_snapshot() {
    local name=$1 window
    window=$(window_titled "$PLAYER_TITLE")
    [ -n "$window" ] || { fail "$name: the player showed no window"; return 1; }
    xdotool mousemove --window "$window" 400 5 2>/dev/null
    screenshot "$name-started"
    if ! open_through_chooser "$window" "/home/$USER_NAME/recording.264"; then
        fail "$name: the chooser took no path"
        return 1
    fi
    if ! wait_for 10 picture_shown "$window"; then
        fail "$name: the player shows no picture of the recording"
        screenshot "$name-no-picture"
        return 1
    fi
    say "ok: $name: the recording plays"
    click_in "$window" 125 487
    if ! wait_for 10 has_window "提示"; then
        fail "$name: no box answered the snapshot"
        screenshot "$name-no-box"
        return 1
    fi
    sleep 0.5
    screenshot "$name-snapshot"
    dismiss_box || fail "$name: the box did not go with Return"
}

# is_decoded_picture BMP: the pixel rows of a 320 x 240 snapshot (rows of 960 bytes, no
# padding) are one of the recording's pictures as FFmpeg decodes and converts it with the
# player's converter settings.
is_decoded_picture() {
    local bmp=$1 frames=$work/decoded
    rm -rf "$frames" && mkdir -p "$frames"
    ffmpeg -nostdin -hide_banner -loglevel error -i "$work/video.h264" -sws_flags fast_bilinear \
        -pix_fmt bgr24 -f rawvideo "$frames/all.bgr" || return 1
    split -b $((320 * 3 * 240)) -a 4 "$frames/all.bgr" "$frames/picture-" || return 1
    tail -c +55 "$bmp" >"$frames/snapshot.bgr"
    local picture
    for picture in "$frames"/picture-*; do
        cmp -s "$picture" "$frames/snapshot.bgr" && return 0
    done
    return 1
}

# check_snapshot NAME ACCOUNT HOME LOG: after a snapshot by ACCOUNT, whose home is HOME in
# the root, the day's folder in the pictures folder holds it, ACCOUNT's own, and nothing
# appeared under /usr since $work/before-NAME.
check_snapshot() {
    local name=$1 account=$2 home=$3 log=$4 day saved
    day=$(in_root date +%F)
    saved=$(find "$root$home/Pictures/Zentrop/$day" -name '*.bmp' 2>/dev/null | head -1)
    expect "$name: the snapshot is saved in $home/Pictures/Zentrop/$day/" test -n "$saved"
    expect "$name: no snapshot failure is told" eval '! grep -q "snapshot failed" "$log"'
    expect "$name: nothing is written under /usr" \
        test -z "$(find "$root/usr" -xdev -newer "$work/before-$name" -print -quit)"
    [ -n "$saved" ] || return 0
    expect "$name: the snapshot is $account's own file" \
        test "$(stat -c %u "$saved")" = "$(in_root id -u "$account")"
    expect "$name: the log names the file written" \
        grep -Fxq "snapshot saved: $home/Pictures/Zentrop/$day/${saved##*/}" "$log"
    # 54 bytes of headers and 320 x 240 BGR pixels.
    expect "$name: the snapshot is a 320 x 240 BMP" \
        test "$(stat -c %s "$saved")" -eq $((54 + 320 * 3 * 240))
    expect "$name: the snapshot is byte for byte a decoded picture of the recording" \
        is_decoded_picture "$saved"
}

stop_player() {
    local pid=$1
    kill "$pid" 2>/dev/null
    wait_for 5 eval "! kill -0 $pid 2>/dev/null"
    wait_for 5 eval '! has_window "$PLAYER_TITLE"'
}

check_player() {
    if [ -z "${DISPLAY:-}" ] || ! command -v xdotool >/dev/null || ! command -v import >/dev/null; then
        say "SKIP the player: no DISPLAY, xdotool or ImageMagick"
        return 0
    fi
    local number=${DISPLAY#*:}
    local socket=/tmp/.X11-unix/X${number%%.*}
    [ -S "$socket" ] || { say "SKIP the player: no socket $socket"; return 0; }
    xdotool getdisplaygeometry >/dev/null 2>&1 || { say "SKIP the player: $DISPLAY does not answer"; return 0; }
    # A display that wants a cookie gets the host's, in each home.
    if [ -r "${XAUTHORITY:-}" ]; then
        install -o "$user_id" -g "$user_id" -m 600 "$XAUTHORITY" "$root/home/$USER_NAME/.Xauthority"
        install -m 600 "$XAUTHORITY" "$root/root/.Xauthority"
    fi
    if has_window "$PLAYER_TITLE"; then
        fail "a player window is already on $DISPLAY"
        return 1
    fi
    mount_into tmp/.X11-unix --bind /tmp/.X11-unix || skip "cannot bind-mount the X socket"
    mkdir -p "$work/screenshots"
    rm -f "$work"/screenshots/*.png

    # The ordinary user starts it from the menu: the desktop runs the entry's command.
    touch "$work/before-user"
    as_user gtk-launch zentrop >"$work/logs/gtk-launch.log" 2>&1 ||
        fail "gtk-launch could not start the menu entry"
    local pid=""
    if wait_for 15 has_window "$PLAYER_TITLE"; then
        pid=$(xdotool getwindowpid "$(window_titled "$PLAYER_TITLE")")
        players+=("$pid")
        say "ok: the menu entry starts the player (gtk-launch)"
        if play_and_snapshot user; then
            check_snapshot user "$USER_NAME" "/home/$USER_NAME" "$work/logs/gtk-launch.log"
        fi
        stop_player "$pid"
    else
        fail "the menu entry started no player window"
    fi

    # Root's snapshots are root's own files too, not the package's.
    touch "$work/before-root"
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        DISPLAY="$DISPLAY" GSETTINGS_BACKEND=memory zentrop >"$work/logs/player-root.log" 2>&1 &
    pid=$!
    players+=("$pid")
    if wait_for 15 has_window "$PLAYER_TITLE"; then
        if play_and_snapshot root; then
            check_snapshot root root /root "$work/logs/player-root.log"
            # The snapshot is root's own file, not the package's: cleared here.
            rm -rf "$root/root/Pictures"
        fi
    else
        fail "the player started as root showed no window"
    fi
    stop_player "$pid"
    umount "$root/tmp/.X11-unix" && unset 'mounts[${#mounts[@]}-1]'
}

# Removal ------------------------------------------------------------------------------

# What a removal may change: the package system's own records, logs and caches.
listing() {
    (cd "$root" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./tmp -o -path ./home \
        -o -path ./var/lib/dpkg -o -path ./var/lib/apt -o -path ./var/cache -o -path ./var/log \
        -o -path ./root \) -prune -o -print) | LC_ALL=C sort
}

# nothing_left NAME BEFORE FILES: after a removal, no file of the package, nothing new
# beside the listing from before its install, and no mention in the desktop's caches.
nothing_left() {
    local name=$1 before=$2 files=$3 left
    left=$(
        LC_ALL=C comm -13 "$before" <(listing)
        while read -r f; do [ -f "$root$f" ] && echo "$f"; done <"$files"
        cd "$root" && find . -xdev \( -path ./proc -o -path ./home -o -path ./tmp \
            -o -path ./var/lib/dpkg \) -prune -o -iname '*zentrop*' -print
        for cache in usr/share/mime/globs2 usr/share/mime/icons \
            usr/share/icons/hicolor/icon-theme.cache usr/share/applications/mimeinfo.cache; do
            [ -f "$root/$cache" ] && grep -aq zentrop "$root/$cache" && echo "/$cache names zentrop"
        done
    )
    if [ -n "$left" ]; then
        fail "$name left behind: $(echo $left)"
    else
        say "ok: $name leaves nothing behind"
    fi
}

# The package's files, and its folders that no other package shares.
package_files() {
    in_root dpkg-query -L zentrop | while read -r f; do
        [ ! -d "$root$f" ] || [[ $f == *zentrop* ]] && echo "$f"
    done | LC_ALL=C sort >"$1"
}

check_removal() {
    local pkg=$1
    # Before the package: the listing now less its own files (its dependencies stay).
    local before=$work/logs/before.list files=$work/logs/files.list
    package_files "$files"
    LC_ALL=C comm -23 <(listing) <(sed 's|^|.|' "$files") >"$before"
    expect "apt remove zentrop" apt_in_root remove.log remove zentrop
    nothing_left "apt remove" "$before" "$files"
    # Installed again for the purge: apt knows a local package only while it is installed.
    expect "apt install ./$(basename "$pkg") again" apt_in_root reinstall.log install "$pkg"
    expect "apt purge zentrop" apt_in_root purge.log purge zentrop
    nothing_left "apt purge" "$before" "$files"
    expect "dpkg knows no zentrop after the purge" eval '! in_root dpkg-query -W zentrop 2>/dev/null'
}

check_dpkg_cycle() {
    local pkg=$1
    local before=$work/logs/before.list files=$work/logs/files.list
    expect "dpkg -i (dependencies already there)" \
        eval 'in_root dpkg -i "$pkg" >"$work/logs/dpkg-i.log" 2>&1'
    grep -q 'Processing triggers for shared-mime-info' "$work/logs/dpkg-i.log" ||
        fail "dpkg -i ran no shared-mime-info trigger"
    expect "after dpkg -i the MIME database names *.264" \
        grep -q 'video/x-zentrop-264' "$root/usr/share/mime/globs2"
    expect "after dpkg -i the icon cache lists the icon" icon_cache_has
    expect "dpkg -r zentrop" eval 'in_root dpkg -r zentrop >"$work/logs/dpkg-r.log" 2>&1'
    nothing_left "dpkg -r" "$before" "$files"
    expect "dpkg -P zentrop" eval 'in_root dpkg -P zentrop >"$work/logs/dpkg-p.log" 2>&1'
}

if [ "${1:-}" = "--inside" ]; then
    shift
    inside "$@"
fi
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
outside "$(cd "$1" && pwd)"
