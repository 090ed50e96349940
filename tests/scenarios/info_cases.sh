#!/usr/bin/env bash
# hpfs-info on the volumes of tests/info/*/: each case folder holds
#   name     one line saying what the case is
#   make     bash commands that make the image(s) in the scratch folder
#            ($MKFS, $PELMARK, $SECTORS and the helpers below are there)
#   args     hpfs-info's arguments, one line
#   status   the exit status wanted
#   expect   its standard output, byte for byte
#   errors   (optional) a text its standard error must hold
# One driver for all of them: adding a case is adding a folder. With
# HPFS_INFO_UPDATE=1 the outputs are written into the case folders
# instead of compared (read them before committing them).
. "$(dirname "$0")/lib.sh"
INFO="$HPFS_BIN/hpfs-info"
MKFS="$HPFS_BIN/mkfs.hpfs"
PELMARK="$HPFS_BIN/pelmark"
need "$INFO" "$MKFS" "$PELMARK" sfdisk mkfs.fat
CASES="$HPFS_SRC/tests/info"

# serial IMAGE HEX [OFFSET_SECTORS]: a fixed serial number in the boot
# record, so the reference output does not depend on the time of the format.
serial() {
  local v=$2
  printf "\\x${v:6:2}\\x${v:4:2}\\x${v:2:2}\\x${v:0:2}" |
    dd of="$1" bs=1 seek=$(( ${3:-0} * 512 + 39 )) conv=notrunc status=none
}
# poke IMAGE BYTE_OFFSET HEXBYTES...: writes bytes into the image.
poke() {
  local img=$1 at=$2; shift 2
  local b bytes=""
  for b in "$@"; do bytes+="\\x$b"; done
  printf "$bytes" | dd of="$img" bs=1 seek="$at" conv=notrunc status=none
}

run_case() {
  local dir=$1 work=$2
  mkdir -p "$work"
  ( cd "$work" && . "$dir/make" ) > "$work/make.log" 2>&1 || { echo "make failed:"; cat "$work/make.log"; return 1; }
  local want; want=$(cat "$dir/status")
  local rc=0
  # shellcheck disable=SC2046
  ( cd "$work" && exec "$INFO" $(cat "$dir/args") ) > "$work/out.txt" 2> "$work/err.txt" || rc=$?
  if [ -n "${HPFS_INFO_UPDATE:-}" ]; then
    cp "$work/out.txt" "$dir/expect"
    echo "$rc" > "$dir/status"
    return 0
  fi
  [ "$rc" = "$want" ] || { echo "exit $rc, wanted $want"; cat "$work/err.txt"; return 1; }
  diff -u "$dir/expect" "$work/out.txt" || return 1
  if [ -f "$dir/errors" ]; then
    grep -qF -- "$(cat "$dir/errors")" "$work/err.txt" || { echo "stderr lacks: $(cat "$dir/errors")"; cat "$work/err.txt"; return 1; }
  fi
}

n=0
for dir in "$CASES"/*/; do
  dir=${dir%/}
  name=$(basename "$dir")
  n=$((n + 1))
  check "$name: $(cat "$dir/name")" run_case "$dir" "$W/$name"
done
check "cases found" test "$n" -gt 0
finish
