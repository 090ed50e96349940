#!/usr/bin/env bash
# castella's writes as a user meets them, through a pipe: a save goes only
# to a regular file and never costs the user a file or a device node, and a
# restore says "Restore successful" only when every sector it wrote reached
# the disk (a read-only image, a drive that refuses every write, a flush
# that fails). A run whose write or flush failed ends with exit code 4,
# a refused name (it could not be created) and a sound run with 0.
. "$(dirname "$0")/lib.sh"
need "$HPFS_BIN/castella" "$HPFS_BIN/pelmark" sfdisk cmp mkfifo
CASTELLA="$HPFS_BIN/castella"
cd "$W"

P=2048
truncate -s 64M disk.img
echo "start=$P, size=100000, type=7" | sfdisk -q disk.img >/dev/null
printf 'y' | "$HPFS_BIN/pelmark" --drive D=disk.img,part=1 D: WRITES > format.log 2>&1 || { cat format.log; exit 1; }
DRIVE=(--drive D=disk.img,part=1)
"$CASTELLA" "${DRIVE[@]}" D: /S > save.out
sectors disk.img 0 20 $P > bootblock.bin
check "a save to a new file" cmp -s CASTELLA.DDR bootblock.bin

# save NAME: castella D: /S NAME, its output in save.out, its exit code
# in $saved.
save() { saved=0; "$CASTELLA" "${DRIVE[@]}" D: /S "$1" > save.out 2>&1 || saved=$?; }
no_success() { ! grep -q "successful" save.out; }

# --- names that are no regular file are refused and left as they were
mkfifo pipe.bin
save pipe.bin
check "a pipe: could not create" grep -qx "   Could not create file pipe.bin" save.out
check "a pipe: no success" no_success
check "a pipe: still the pipe" test -p pipe.bin
check "a pipe: exit code 0 (refused, nothing written)" test "$saved" = 0
mkdir dir.bin
save dir.bin
check "a directory: could not create" grep -qx "   Could not create file dir.bin" save.out
check "a directory: still there" test -d dir.bin
if [ "$(id -u)" = 0 ] && mknod full.bin c 1 7 2>/dev/null; then
  # The device /dev/full is, as a node of this directory: writes to it fail.
  save full.bin
  check "a device node: could not create" grep -qx "   Could not create file full.bin" save.out
  check "a device node: no success" no_success
  check "a device node: never deleted" test -c full.bin
fi
# nothing of the run is left behind
check "no temporary file left" test -z "$(ls -A | grep -v -e '\.img$' -e '\.bin$' -e '\.out$' -e '\.log$' -e '^CASTELLA\.DDR$' -e '^dir\.bin$')"

# --- a symbolic link to a save file: the file it names gets the new image
printf 'old' > target.bin; ln -s target.bin link.bin
save link.bin
check "a link: success" grep -qx "   Create link.bin successful" save.out
check "a link: exit code 0" test "$saved" = 0
check "a link: still a link" test -L link.bin
check "a link: the file it names holds the image" cmp -s target.bin bootblock.bin

# --- an existing save file is replaced whole and keeps its permissions
# (and, for root, its owner)
printf 'old' > kept.bin; chmod 640 kept.bin
[ "$(id -u)" = 0 ] && chown nobody kept.bin
before=$(stat -c '%a %U' kept.bin)
save kept.bin
check "an existing file: success" grep -qx "   Create kept.bin successful" save.out
check "an existing file: the image" cmp -s kept.bin bootblock.bin
check "an existing file: its permissions and owner" test "$(stat -c '%a %U' kept.bin)" = "$before"

# --- an existing save file on a disk with no room for a new one: the old
# file is kept whole, nothing else is left behind
if mkdir -p small && mount -t tmpfs -o size=16k tmpfs small 2>/dev/null; then
  head -c 10240 /dev/urandom > small/OLD.BIN; cp small/OLD.BIN old-copy.bin
  saved=0; ( cd small && "$CASTELLA" --drive D="$W/disk.img",part=1 D: /S OLD.BIN > "$W/save.out" 2>&1 ) || saved=$?
  check "a full disk: could not write" grep -qx "   Could not write file OLD.BIN" save.out
  check "a full disk: exit code 4" test "$saved" = 4
  check "a full disk: no success" no_success
  check "a full disk: the old save file is kept" cmp -s small/OLD.BIN old-copy.bin
  check "a full disk: nothing else left" test "$(ls -A small)" = OLD.BIN
  # A restore run there: the backup of the sectors it would replace cannot
  # be written, so nothing is written to the volume and the run fails.
  cp disk.img before.img
  rc=0; ( cd small && feed y "$CASTELLA" --drive D="$W/disk.img",part=1 D: /R "$W/CASTELLA.DDR" > "$W/backup.out" 2>&1 ) || rc=$?
  check "no room for the backup: could not write" grep -qx "   Could not write file OLDCSTLA.DDR" backup.out
  check "no room for the backup: no restore" grep -qx "     Will only execute restore procedure" backup.out
  check "no room for the backup: exit code 4" test "$rc" = 4
  check "no room for the backup: the volume unchanged" cmp -s disk.img before.img
  check "no room for the backup: nothing left" test "$(ls -A small)" = OLD.BIN
  umount small
fi

# --- restores that cannot write: reported with their code, no success
# restore NAME CODE [DRIVE OPTIONS]: answers Y at the recommendation; the
# run must end with exit code CODE.
restore() { local name=$1 want=$2; shift 2; rm -f OLDCSTLA.*; cp disk.img before.img
  local rc=0; feed y "$CASTELLA" "$@" D: /R > "$name.out" 2>&1 || rc=$?
  check "$name: exit code $want" test "$rc" = "$want"
  check "$name: the backup was made" cmp -s OLDCSTLA.DDR bootblock.bin; }
failed_with() { grep -qx "   Could not write drive D:  code $2" "$1.out" &&
  grep -qx "   The restore is not complete; the replaced sectors are in OLDCSTLA.DDR" "$1.out" &&
  ! grep -q "Restore successful" "$1.out"; }

echo "-2147483648-2147483647 write 19" > refuse.faults
restore refused 4 --drive D=disk.img,part=1,faults=refuse.faults
check "every write refused: reported with 19" failed_with refused 19
check "every write refused: the image unchanged" cmp -s disk.img before.img

echo "0-19 flush 29" > flush.faults
restore unflushed 4 --drive D=disk.img,part=1,faults=flush.faults
check "the flush fails: reported with 29" failed_with unflushed 29

if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  # An image nobody may write to, restored by a user who is not root: the
  # drive opens read-only and the write is refused.
  mkdir -p ro && cp disk.img ro/disk.img && cp CASTELLA.DDR ro/ && chmod 444 ro/disk.img && chmod 777 ro
  rc=0; ( cd ro && feed y setpriv --reuid=nobody --regid=nogroup --clear-groups \
      "$CASTELLA" --drive D=disk.img,part=1 D: /R > "$W/readonly.out" 2>&1 ) || rc=$?
  check "a read-only image: exit code 4" test "$rc" = 4
  check "a read-only image: the backup was made" test -s ro/OLDCSTLA.DDR
  check "a read-only image: reported with 19" failed_with readonly 19
  check "a read-only image: unchanged" cmp -s ro/disk.img disk.img
fi

# --- the same restore that can write still succeeds
restore writable 0 "${DRIVE[@]}"
check "a writable drive: success" grep -qx "   Restore successful" writable.out
check "a writable drive: no failure" bash -c '! grep -q "Could not write" writable.out'
finish
