#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# scripts/spdx.sh on a small git tree of its own: it lists the sources without the line
# (and not the files that are no source), --add puts the line after a "#!" line or at the
# top in the file's own comment form, and the tree then passes.
set -uo pipefail
script=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
passes=0
failures=0
check() {
    if eval "$2"; then
        echo "ok: $1"
        passes=$((passes + 1))
    else
        echo "FAIL: $1"
        failures=$((failures + 1))
    fi
}

cd "$dir" && git init -q . || exit 1
mkdir -p src tests/golden
printf '#pragma once\nint f();\n' >src/plain.h
printf '// SPDX-License-Identifier: GPL-2.0-or-later\nint g();\n' >src/done.cpp
printf '#!/usr/bin/env bash\necho hi\n' >run
printf 'add_library(x x.cpp)\n' >CMakeLists.txt
printf 'expected output\n' >tests/golden/out.txt
printf '# Title\n' >README.md
chmod +x run
git add -A

listed=$(bash "$script" . 2>&1)
status=$?
check "the tree without the lines fails" '[ "$status" -eq 1 ]'
for file in src/plain.h run CMakeLists.txt; do
    check "$file is listed" 'grep -qx "no SPDX line: $file" <<<"$listed"'
done
for file in src/done.cpp tests/golden/out.txt README.md; do
    check "$file is not listed" '! grep -q "$file" <<<"$listed"'
done

bash "$script" --add . >/dev/null
check "the tree passes after --add" 'bash "$script" . >/dev/null'
check "C++ gets the // form on line 1" \
    '[ "$(head -n 1 src/plain.h)" = "// SPDX-License-Identifier: GPL-2.0-or-later" ]'
check "the #! line stays first, the # form follows" \
    '[ "$(head -n 2 run)" = "$(printf "#!/usr/bin/env bash\n# SPDX-License-Identifier: GPL-2.0-or-later")" ]'
check "the script stays executable" '[ -x run ]'
check "the rest of a file is unchanged" '[ "$(tail -n +2 src/plain.h)" = "$(printf "#pragma once\nint f();")" ]'
check "a file that had it is unchanged" '[ "$(wc -l <src/done.cpp)" -eq 2 ]'
check "no source is left alone" '[ "$(cat tests/golden/out.txt)" = "expected output" ]'

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
