#!/usr/bin/env bash
# The layer check must fail on an upward include and on an unplaced folder,
# and pass on the same tree without them.
set -u
check=$(dirname "$0")/include_direction.sh
t=$(mktemp -d); trap 'rm -rf "$t"' EXIT
mkdir -p "$t/drive" "$t/display" "$t/platform"
echo '#include "platform/x.h"' > "$t/drive/ok.cpp"
echo '#include "drive/ok.h"' > "$t/display/ok.cpp"
bash "$check" "$t" >/dev/null || { echo "FAIL: a sound tree was refused"; exit 1; }
echo '#include "display/quillon.h"' > "$t/drive/up.cpp"
out=$(bash "$check" "$t") && { echo "FAIL: an upward include passed"; exit 1; }
grep -q 'drive/up.cpp:1: drive/ may not include display/' <<<"$out" || { echo "FAIL: wrong report: $out"; exit 1; }
rm "$t/drive/up.cpp"; mkdir "$t/newlib"; echo 'int x;' > "$t/newlib/a.cpp"
bash "$check" "$t" >/dev/null && { echo "FAIL: an unplaced folder passed"; exit 1; }
echo ok
