#!/usr/bin/env bash
# castella as a user meets it: save and restore the bootblock of pelmark-made
# volumes, through a pipe, checking what reached the disk byte for byte.
. "$(dirname "$0")/lib.sh"
need "$HPFS_BIN/castella" "$HPFS_BIN/pelmark" sfdisk cmp
CASTELLA="$HPFS_BIN/castella"
cd "$W"

# A 64 MiB disk, one HPFS partition at 2048 formatted by pelmark.
P=2048
truncate -s 64M disk.img
echo "start=$P, size=100000, type=7" | sfdisk -q disk.img >/dev/null
printf 'y' | "$HPFS_BIN/pelmark" --drive D=disk.img,part=1 D: SAVETEST > format.log 2>&1 || { cat format.log; exit 1; }
DRIVE=(--drive D=disk.img,part=1)

if have_vm; then
  check "files written by the kernel driver" vm disk.img 'set -e; mkdir -p dir/sub; seq 1 20000 > dir/sub/seq.txt; echo hello > hello.txt'
fi

# --- the arguments and their exit codes
run_args() { local want=$1; shift; set +e; "$CASTELLA" "${DRIVE[@]}" "$@" > args.out 2>&1; local rc=$?; set -e
  [ "$rc" = "$want" ] && grep -q "To use Castella type:" args.out; }
check "D: /S /R is usage, exit 1" run_args 1 D: /S /R
check "D: D: /S is usage, exit 1" run_args 1 D: D: /S
check "two file names are usage, exit 1" run_args 1 D: /S one.bin two.bin
check "/X is usage, exit 2" run_args 2 D: /X
check "D: alone is usage, exit 3" run_args 3 D:
check "a 300-character name is refused" run_args 1 D: /S "$(printf 'n%.0s' $(seq 300))"

# --- save
"$CASTELLA" "${DRIVE[@]}" D: /S > save.out
check "save reports success" grep -q "   Create CASTELLA.DDR successful" save.out
sectors disk.img 0 20 $P > current.bin
check "save file holds sectors 0 to 19" cmp -s CASTELLA.DDR current.bin
check "save file is 10240 bytes" test "$(stat -c %s CASTELLA.DDR)" = 10240
"$CASTELLA" "${DRIVE[@]}" d: -s mine.bin > /dev/null
check "a file name replaces the default" cmp -s mine.bin current.bin

# --- restore over a destroyed bootblock
zero_sectors disk.img 0 1 $P; zero_sectors disk.img 16 2 $P
sectors disk.img 0 20 $P > destroyed.bin
cp disk.img before-restore.img
printf 'y' | "$CASTELLA" "${DRIVE[@]}" D: /R > restore.out
check "restore reports success" grep -q "^   Restore successful$" restore.out
check "the recommendation was shown" grep -q "strongly recommended" restore.out
check "backup announced" grep -q "   Old Bootblock saved to file OLDCSTLA.DDR" restore.out
check "backup holds the destroyed sectors" cmp -s OLDCSTLA.DDR destroyed.bin
sectors disk.img 0 20 $P > restored.bin
check "sectors 0 to 19 equal the save file" cmp -s restored.bin CASTELLA.DDR
outside_equal() {  # nothing outside sectors 0..19 of the partition changed
  cmp -s <(sectors "$1" 0 $P) <(sectors "$2" 0 $P) &&
  cmp -s <(dd if="$1" bs=512 skip=$((P + 20)) status=none) <(dd if="$2" bs=512 skip=$((P + 20)) status=none); }
check "no byte outside the bootblock changed" outside_equal disk.img before-restore.img
if have_vm; then
  check "kernel driver reads the files back" vm disk.img 'set -e; seq 1 20000 | cmp - dir/sub/seq.txt; grep -q hello hello.txt' --ro
fi

# --- a second restore: the backup name is taken, the next one is used
printf 'y' | "$CASTELLA" "${DRIVE[@]}" D: /R > restore2.out
check "taken backup name is reported" grep -q "   OLDCSTLA.DDR already exists, will try alternative name" restore2.out
check "backup goes to OLDCSTLA.DD0" test -f OLDCSTLA.DD0

# --- all eleven backup names taken: nothing is written
for i in 1 2 3 4 5 6 7 8 9; do : > OLDCSTLA.DD$i; done
dd if=/dev/urandom of=disk.img bs=512 seek=$((P + 18)) count=2 conv=notrunc status=none
cp disk.img before.img
printf 'y' | "$CASTELLA" "${DRIVE[@]}" D: /R > full.out
check "no backup name left" grep -q "   Could not create old Bootblock file" full.out
check "the explanation names the drive" grep -q "   OLDCSTLA.DDR and OLDCSTLA.DD0 through OLDCSTLA.DD9" full.out
check "restore refused" grep -q "     Will only execute restore procedure" full.out
check "volume untouched when no backup could be made" cmp -s disk.img before.img
rm -f OLDCSTLA.*

# --- short and long save files
head -c 10239 CASTELLA.DDR > short.bin
printf 'y' | "$CASTELLA" "${DRIVE[@]}" D: /R short.bin > short.out
check "10239 bytes are not a save file" grep -q "   short.bin is not a valid Castella file" short.out
check "the backup was made first" test -f OLDCSTLA.DDR
check "volume untouched by a short file" cmp -s disk.img before.img
rm -f OLDCSTLA.*
{ cat CASTELLA.DDR; head -c 9760 /dev/urandom; } > long.bin
printf 'y' | "$CASTELLA" "${DRIVE[@]}" D: /R long.bin > long.out
check "20000 bytes are accepted" grep -q "^   Restore successful$" long.out
sectors disk.img 0 20 $P > now.bin
check "its first 10240 bytes were written" cmp -s now.bin CASTELLA.DDR
rm -f OLDCSTLA.*

# --- a save file that cannot be read, a backup that cannot be written
cp disk.img before.img
printf 'y' | "$CASTELLA" "${DRIVE[@]}" D: /R missing.bin > missing.out
check "missing save file" grep -q "   Could not find missing.bin" missing.out
check "volume untouched without a save file" cmp -s disk.img before.img
if mkdir -p full && mount -t tmpfs -o size=8k tmpfs full 2>/dev/null; then
  cp CASTELLA.DDR full/ 2>/dev/null || true   # does not fit: the copy fails
  rc=0; ( cd full && feed y "$CASTELLA" --drive D="$W/disk.img",part=1 D: /R "$W/CASTELLA.DDR" > "$W/nospace.out" ) || rc=$?
  check "a failed backup write is reported" grep -q "   Could not write file OLDCSTLA.DDR" nospace.out
  check "a failed backup write: exit code 4" test "$rc" = 4
  check "the partial backup is deleted" test ! -e full/OLDCSTLA.DDR
  check "volume untouched when the backup write fails" cmp -s disk.img before.img
  umount full
fi

# --- no recommendation over a freshly created partition (sector 0 = F6 fill)
head -c 512 /dev/zero | tr '\0' '\366' | dd of=disk.img bs=512 seek=$P conv=notrunc status=none
printf 'y' | "$CASTELLA" "${DRIVE[@]}" D: /R > fresh.out
check "no recommendation over F6 fill" bash -c '! grep -q "strongly recommended" fresh.out'
check "restore over F6 fill succeeds" grep -q "^   Restore successful$" fresh.out
rm -f OLDCSTLA.*

# --- a partition entry that needs repair is the only other byte changed
printf '\x83' | dd of=disk.img bs=1 seek=$((446 + 4)) conv=notrunc status=none
cp disk.img before.img
printf 'y' | "$CASTELLA" "${DRIVE[@]}" D: /R > entry.out
check "restore with a damaged entry succeeds" grep -q "^   Restore successful$" entry.out
check "the entry's type is repaired" test "$(dd if=disk.img bs=1 skip=$((446 + 4)) count=1 status=none | xxd -p)" = 07
entry_only() {  # disk equals before.img but for the type byte and the bootblock
  { cmp -l disk.img before.img || true; } | awk -v p=$P '{ o = $1 - 1; if (o != 450 && (o < p * 512 || o >= (p + 20) * 512)) bad = 1 } END { exit bad }'; }
check "nothing else outside the bootblock changed" entry_only
rm -f OLDCSTLA.*

# --- a FAT volume is not saved
if command -v mkfs.fat >/dev/null; then
  truncate -s 1440K fat.img; mkfs.fat -F 12 fat.img >/dev/null
  "$CASTELLA" --drive A=fat.img A: /S > fat.out
  check "FAT volume refused" grep -q "   Drive A: is not a valid HPFS volume" fat.out
  check "no save file for FAT" test ! -e CASTELLA.ADR
fi

# --- an unbound letter gives nothing beyond the banner
"$CASTELLA" Q: /S > unbound.out
check "unbound drive: banner only" test "$(grep -c . unbound.out)" = 1

finish
