#!/usr/bin/env bash
# tools_only.sh SOURCE_DIR CMAKE: configures the tree with
# -DBUILD_TESTING=OFF in a scratch directory and checks that it succeeds
# and defines no test.
set -euo pipefail
src=$1 cmake=$2
W=$(mktemp -d "${TMPDIR:-/tmp}/hpfs-tools-only.XXXXXX")
trap 'rm -rf "$W"' EXIT
if ! "$cmake" -S "$src" -B "$W/b" -DBUILD_TESTING=OFF > "$W/log" 2>&1; then
  cat "$W/log"
  echo "FAIL: the tree does not configure with BUILD_TESTING=OFF"
  exit 1
fi
if [ -e "$W/b/CTestTestfile.cmake" ] && grep -rq '^add_test' "$W/b" --include=CTestTestfile.cmake; then
  grep -r '^add_test' "$W/b" --include=CTestTestfile.cmake | head
  echo "FAIL: tests defined with BUILD_TESTING=OFF"
  exit 1
fi
echo "ok: configured without tests"
