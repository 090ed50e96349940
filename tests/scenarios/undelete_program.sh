#!/usr/bin/env bash
# hpfs-undelete on volumes the Linux driver deleted files on (the fixtures
# of tests/hpfs/fixtures, made in a VM): the listing through a pipe
# (no progress bar), a dry run that leaves the image's checksum, files
# brought back by name and by fnode and read back with hpfs-get, an undo
# file that returns the image to its checksum, a file whose sectors were
# reused, an image shorter than its volume, and the refusals: a damaged system area, an undo file that is the
# image, another volume's undo file, no HPFS volume, usage errors.
. "$(dirname "$0")/lib.sh"
U="$HPFS_BIN/hpfs-undelete"
LS="$HPFS_BIN/hpfs-ls"
GET="$HPFS_BIN/hpfs-get"
CHECK="$HPFS_TEST_BIN/checkvolume"
FIX="$HPFS_SRC/tests/hpfs/fixtures"
need "$U" "$LS" "$GET" "$CHECK" md5sum zcat
cd "$W"

zcat "$FIX/linux_deleted.img.gz" > d.img
zcat "$FIX/linux_reused.img.gz" > r.img
sum() { md5sum < "$1" | cut -d' ' -f1; }
# run COMMAND...: its status in $rc (redirections apply to COMMAND).
run() { rc=0; "$@" || rc=$?; }
checked() { "$CHECK" --drive C="$1" C: | grep -q '^check 00000 '; }
original=$(sum d.img)

# The listing, through a pipe: a heading, one row per find, nothing on stderr.
run "$U" d.img > list.txt 2> list.err
check "list: status 0" [ "$rc" = 0 ]
check "list: nothing on stderr in a pipe (no progress bar)" [ ! -s list.err ]
check "list: the heading" grep -qE '^ +FNODE +SIZE TYPE VERDICT +OLD PATH$' list.txt
check "list: a file deep in a deleted tree" grep -qE '^ +16834 +1234 file recoverable +\\a\\b\\c\.txt$' list.txt
check "list: a deleted directory" grep -qE '^ +16793 +0 dir +recoverable +\\a\\b$' list.txt
check "list: an empty file" grep -qE '^ +16833 +0 file recoverable +\\tree\\sub\\empty$' list.txt
check "list: a file of more than 8 runs" grep -qE '^ +124 +98304 file recoverable +\\frag12\.bin$' list.txt
check "list: a name cut to the fnode's 15 bytes" grep -qE ' \\big\\member_with_a_l$' list.txt
check "list: the same through a pipe into another program" \
  bash -c "'$U' d.img | grep -c 'file recoverable' | grep -qx '$(grep -c 'file recoverable' list.txt)'"
check "list: the image unchanged" [ "$(sum d.img)" = "$original" ]
run "$U" -l r.img > reused.txt 2>&1
check "list: a file whose sectors were reused" grep -qE '^ +8209 +163840 file sectors reused +\\victim\.bin$' reused.txt

# A dry run says what would be done and writes nothing.
run "$U" --name 'C.TXT' --name 't?.txt' --dry-run d.img > dry.txt 2>&1
check "dry run: status 0" [ "$rc" = 0 ]
check "dry run: what would come back" grep -qx '16834 \\a\\b\\c.txt: would be undeleted as \\a\\b\\c.txt' dry.txt
check "dry run: three files" [ "$(grep -c "would be undeleted" dry.txt)" = 3 ]
check "dry run: says so" grep -qx 'dry run: nothing was written to d.img' dry.txt
check "dry run: the image's checksum unchanged" [ "$(sum d.img)" = "$original" ]
check "dry run: no undo file needed" [ ! -e none.undo ]

# Brought back by name and by fnode, with an undo file.
run "$U" --name 'c.txt' -f 16815,122 --undo d.undo d.img > run.txt 2>&1
check "undelete: status 0" [ "$rc" = 0 ]
check "undelete: one line each" [ "$(grep -c ': undeleted as ' run.txt)" = 3 ]
check "undelete: where c.txt went" grep -qx '16834 \\a\\b\\c.txt: undeleted as \\a\\b\\c.txt' run.txt
check "undelete: the volume checks clean" checked d.img
check "undelete: hpfs-ls lists c.txt with its size" bash -c "'$LS' -l d.img /a/b | grep -qE ' 1234 .* c\.txt$'"
"$GET" d.img /a/b/c.txt c.out > /dev/null 2>&1 || true
check "undelete: c.txt's contents" bash -c "md5sum < c.out | grep -q '^e42a5bcb37d1c9b50995d876fd5ee2d9 '"
check "undelete: the empty file" bash -c "'$LS' -l d.img / | grep -qE ' 0 .* empty\.txt$'"
check "undelete: no longer listed as deleted" bash -c "! '$U' d.img | grep -q ' \\\\a\\\\b\\\\c\\.txt$'"
check "undelete: the undo file is private" [ "$(stat -c %a d.undo)" = 600 ]

# The undo file puts the image back to its checksum.
run "$U" --apply-undo d.undo d.img > apply.txt 2>&1
check "apply: status 0" [ "$rc" = 0 ]
check "apply: says what it put back" grep -qE '^put back ([0-9]+) of \1 saved sectors from 1 run of d.undo$' apply.txt
check "apply: the image's checksum as before" [ "$(sum d.img)" = "$original" ]
# Another volume's undo file is refused, and changes nothing.
before=$(sum r.img)
run "$U" --apply-undo d.undo r.img > other.txt 2>&1
check "apply elsewhere: refused (status 1)" [ "$rc" = 1 ]
check "apply elsewhere: says why" grep -q 'nothing was put back' other.txt
check "apply elsewhere: r.img unchanged" [ "$(sum r.img)" = "$before" ]

# One partition of a whole disk: the undo file records the partition, so
# putting it back needs no other argument.
if command -v sfdisk > /dev/null; then
  truncate -s 20M disk.img
  printf 'label: dos\nstart=2048, size=32768, type=7\n' | sfdisk -q disk.img
  dd if=d.img of=disk.img bs=512 seek=2048 conv=notrunc status=none
  disk=$(sum disk.img)
  outside() { { sectors disk.img 0 2048; sectors disk.img 34816 6144; } | md5sum; }
  outside_before=$(outside)
  run "$U" --partition 1 disk.img > part-list.txt 2>&1
  check "partition: listed" grep -qE '^ +16834 +1234 file recoverable +\\a\\b\\c\.txt$' part-list.txt
  run "$U" --partition 1 -f 16834 --undo part.undo disk.img > part.txt 2>&1
  check "partition: undeleted" grep -qx '16834 \\a\\b\\c.txt: undeleted as \\a\\b\\c.txt' part.txt
  check "partition: outside it nothing changed" [ "$(outside)" = "$outside_before" ]
  check "partition: the disk changed inside it" [ "$(sum disk.img)" != "$disk" ]
  run "$U" --apply-undo part.undo > part-apply.txt 2>&1
  check "partition: put back from the file alone" [ "$rc" = 0 ]
  check "partition: the disk's checksum as before" [ "$(sum disk.img)" = "$disk" ]
  run "$U" disk.img > /dev/null 2>&1
  check "a whole disk without --partition: its type-7 partition" [ "$rc" = 0 ]
fi

# A name outside ASCII (c.txt renamed \x82.txt in its fnode: e-acute in
# code page 437, the volume's): shown in UTF-8, matched in any case.
zcat "$FIX/linux_deleted.img.gz" > cp.img
printf '\x82' | dd of=cp.img bs=1 seek=$((16834 * 512 + 13)) conv=notrunc status=none
run "$U" cp.img > cp-list.txt 2>&1
check "code page: the name in UTF-8" grep -qE '^ +16834 +1234 file recoverable +\\a\\b\\é\.txt$' cp-list.txt
if locale -a 2>/dev/null | grep -qix 'c.utf-\?8'; then
  run env LC_ALL=C.UTF-8 "$U" --name 'É.TXT' cp.img > cp-run.txt 2>&1
  check "code page: matched in another case" grep -qx '16834 \\a\\b\\é.txt: undeleted as \\a\\b\\é.txt' cp-run.txt
  check "code page: the volume checks clean" checked cp.img
fi

# What does not come back.
run "$U" -f 8209 r.img > no.txt 2>&1
check "reused: status 1" [ "$rc" = 1 ]
check "reused: in words" grep -qx '8209 \\victim.bin: not undeleted: some of its sectors are in use again' no.txt
check "reused: the image unchanged" [ "$(sum r.img)" = "$before" ]
run "$U" -n -f 8209 r.img > dry-no.txt 2>&1
check "reused, dry run: what would not be done" grep -qx '8209 \\victim.bin: would not be undeleted: some of its sectors are in use again' dry-no.txt
run "$U" -f 5 d.img > none.txt 2>&1
check "no find at an fnode: status 1" [ "$rc" = 1 ]
check "no find at an fnode: said" grep -q '^5: not undeleted: no deleted file or directory was found there$' none.txt
run "$U" --name 'nothing*' d.img > nomatch.txt 2>&1
check "no match: status 1" [ "$rc" = 1 ]

# Refusals before any write.
cp d.img broken.img
printf '\x00' | dd of=broken.img bs=1 seek=$((17 * 512)) conv=notrunc status=none  # the spareblock's signature
before=$(sum broken.img)
run "$U" broken.img > /dev/null 2>&1
check "damaged system area: still listed" [ "$rc" = 0 ]
run "$U" --all broken.img > broken.txt 2>&1
check "damaged system area: nothing written (status 1)" [ "$rc" = 1 ]
check "damaged system area: says why" grep -q 'Incorrect Spareblock signature' broken.txt
check "damaged system area: the image unchanged" [ "$(sum broken.img)" = "$before" ]
run "$U" --all --undo d.img d.img > self.txt 2>&1
check "undo file that is the image: refused" [ "$rc" = 1 ]
check "undo file that is the image: unchanged" [ "$(sum d.img)" = "$original" ]
head -c 1M /dev/zero > zero.img
run "$U" zero.img > zero.txt 2>&1
check "no HPFS volume: status 8" [ "$rc" = 8 ]
check "no HPFS volume: said" grep -q 'holds no HPFS volume' zero.txt
# An undo file that fills its file system: each file says the undo file
# failed and why, not that its directory could not be written, and what
# the undo file saved puts the image back (in a mount namespace of its own, where one can be had).
if command -v unshare >/dev/null && unshare -rm true 2>/dev/null; then
  cp d.img full.img
  full_before=$(sum full.img)
  mkdir tiny
  unshare -rm bash -c "mount -t tmpfs -o size=64k tmpfs tiny && head -c 60000 /dev/zero > tiny/fill 2>/dev/null;
    '$U' --all --undo tiny/u.undo full.img > full.txt 2>&1; '$U' --apply-undo tiny/u.undo full.img > full-undo.txt 2>&1" || true
  check "undo file system full: the first file names the undo file's failure" \
    bash -c "head -1 full.txt | grep -qE '^[0-9]+ .*: not undeleted: (cannot write the undo file tiny/u.undo: No space left on device|the undo file tiny/u.undo failed earlier in this run \(No space left on device\))'"
  check "undo file system full: no line blames a directory" bash -c "! grep -q 'the directory could not be written' full.txt"
  check "undo file system full: what was saved puts the image back" [ "$(sum full.img)" = "$full_before" ]
fi

# A copy cut short: the list says it searched only part of the volume.
total=$(( $(stat -c %s d.img) / 512 ))
head -c $(( total / 2 * 512 )) d.img > short.img
run "$U" short.img > short.txt 2> short.err
check "image shorter than its volume: still listed (status 0)" [ "$rc" = 0 ]
check "image shorter than its volume: said on stderr" \
  grep -qx "hpfs-undelete: the volume has $total sectors, but short.img holds only $(( total / 2 )): the rest was not searched" short.err
run "$U" missing.img > /dev/null 2>&1
check "missing image: status 8" [ "$rc" = 8 ]
run "$U" --bogus d.img > /dev/null 2>&1
check "usage error: status 2" [ "$rc" = 2 ]
run "$U" --help > help.txt
check "--help: status 0 and the exit codes" bash -c "[ $rc = 0 ] && grep -q '8 the volume could not be read' help.txt"
finish
