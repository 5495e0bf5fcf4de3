#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The licence line of every tracked source and script file:
#   // SPDX-License-Identifier: GPL-2.0-or-later   (C and C++)
#   # SPDX-License-Identifier: GPL-2.0-or-later    (shell, Python, CMake, gnuplot)
# within its first three lines (after a "#!" line where there is one).
#
# usage: scripts/spdx.sh [--add] SOURCE_DIR
# Lists the files that lack it and exits 1 (0 when none does); --add puts it at their top.
# Exit status 77: SOURCE_DIR is no git work tree (nothing to list).
set -uo pipefail

readonly LINE_ID="SPDX-License-Identifier: GPL-2.0-or-later"
add=0
if [ "${1:-}" = "--add" ]; then
    add=1
    shift
fi
[ $# -eq 1 ] || { echo "usage: $0 [--add] SOURCE_DIR" >&2; exit 2; }
cd "$1" || exit 2
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || { echo "SKIP: not a git work tree"; exit 77; }

# The comment that starts a line in FILE's language; empty for a file that is no source.
comment_of() {
    case "$1" in
    *.cpp | *.h | *.c | *.cc) echo "//" ;;
    *.sh | *.py | *.gp | *.cmake | CMakeLists.txt | */CMakeLists.txt) echo "#" ;;
    tests/golden/* | tests/fuzz/seeds/* | tests/fuzz/regressions/* | .ci/*) ;;
    *)
        # A script without an extension: by its "#!" line.
        [ -f "$1" ] && [ "$(head -c 2 "$1")" = "#!" ] && echo "#"
        ;;
    esac
}

missing=0
while IFS= read -r -d '' file; do
    comment=$(comment_of "$file")
    [ -n "$comment" ] || continue
    head -n 3 "$file" | grep -qF "$LINE_ID" && continue
    if [ "$add" -eq 1 ]; then
        if [ "$(head -c 2 "$file")" = "#!" ]; then
            { head -n 1 "$file"; echo "$comment $LINE_ID"; tail -n +2 "$file"; } >"$file.spdx"
        else
            { echo "$comment $LINE_ID"; cat "$file"; } >"$file.spdx"
        fi
        chmod --reference="$file" "$file.spdx" && mv "$file.spdx" "$file"
    else
        echo "no SPDX line: $file"
        missing=$((missing + 1))
    fi
done < <(git ls-files -z)
if [ "$missing" -gt 0 ]; then
    echo "$missing file(s) lack \"$LINE_ID\": run scripts/spdx.sh --add ."
    exit 1
fi
exit 0
