#!/usr/bin/env bash
# Programs started with a standard descriptor closed (`>&-`, `2>&-`, `<&-`)
# must not take the image for it: the screen text would be written into
# the volume, or the answers read from it. Each run is judged by the image
# alone: its size, the audit of the volume, and the sectors that must not
# have changed.
. "$(dirname "$0")/lib.sh"
PELMARK="$HPFS_BIN/pelmark"
MKFS="$HPFS_BIN/mkfs.hpfs"
RAVELIN="$HPFS_BIN/ravelin"
CASTELLA="$HPFS_BIN/castella"
FACTS="$HPFS_BIN/drivefacts"
AUDIT="$HPFS_TEST_BIN/format-audit"
need "$PELMARK" "$MKFS" "$RAVELIN" "$CASTELLA" "$FACTS" "$AUDIT" cmp
cd "$W"
sound() { "$AUDIT" "$@" > audit.txt || { cat audit.txt; return 1; }; }
size_is() { [ "$(stat -c %s "$1")" = "$2" ] || { echo "$1 has $(stat -c %s "$1") bytes, wanted $2"; return 1; }; }
same_sectors() { cmp -s <(sectors "$1" "$3" "$4") <(sectors "$2" "$3" "$4"); }
bytes=$((40 * 1024 * 1024))

# --- formats with stdout or stderr closed: a sound volume of the same size
# name | how the descriptors are closed
while IFS='|' read -r name closing; do
  [ -n "$name" ] || continue
  rm -f img; truncate -s "$bytes" img
  check "pelmark, $name: exit 0" bash -c "printf y | '$PELMARK' --drive C=img C: CLOSED $closing"
  check "pelmark, $name: the image did not grow" size_is img "$bytes"
  check "pelmark, $name: the volume is sound" sound --drive C=img C:
  check "pelmark, $name: the label is there" grep -qx label=CLOSED audit.txt
  rm -f img; truncate -s "$bytes" img
  check "mkfs.hpfs, $name: exit 0" bash -c "'$MKFS' -L CLOSED img < /dev/null $closing"
  check "mkfs.hpfs, $name: the image did not grow" size_is img "$bytes"
  check "mkfs.hpfs, $name: the volume is sound" sound --drive C=img C:
done <<'EOF'
stdout closed|>&-
stderr closed|> out.txt 2>&-
stdout and stderr closed|>&- 2>&-
EOF

# --- stdin closed: the image is not read for answers. A blank image that
# begins with "y" is formatted when the image is taken for the keyboard.
rm -f img; truncate -s "$bytes" img
printf 'yyyy' | dd of=img conv=notrunc status=none
cp img before.img
check "pelmark, stdin closed: exit 0 (the end of input is a no)" bash -c "'$PELMARK' --drive C=img C: <&- > out.txt 2>&1"
check "pelmark, stdin closed: the question was asked" grep -q "Do you want to continue" out.txt
check "pelmark, stdin closed: nothing was written" cmp -s img before.img

# --- the repair and bootblock programs on a formatted volume
rm -f img; truncate -s "$bytes" img
printf y | "$PELMARK" --drive C=img C: KEEP > /dev/null
cp img before.img
check "ravelin, stdout closed: exit 0" bash -c "printf y | '$RAVELIN' --drive C=img C: >&-"
check "ravelin, stdout closed: the image did not grow" size_is img "$bytes"
check "ravelin, stdout closed: boot record and bootstrap unchanged" same_sectors img before.img 0 16
check "ravelin, stdout closed: the volume is sound" sound --drive C=img C:
cp img before.img  # the spareblock as ravelin left it
check "castella save, stdout closed: exit 0" bash -c "'$CASTELLA' --drive C=img C: /S < /dev/null >&-"
check "castella save, stdout closed: the image unchanged" cmp -s img before.img
check "castella save, stdout closed: the file holds sectors 0 to 19" cmp -s CASTELLA.CDR <(sectors img 0 20)
check "drivefacts, stdout closed: exit 0" bash -c "'$FACTS' --drive C=img C: >&-"
check "drivefacts, stdout closed: the image unchanged" cmp -s img before.img

finish
