#!/usr/bin/env bash
# hpfs-put, hpfs-mkdir, hpfs-mv and hpfs-rm on volumes made by pelmark (a
# 1.44 MB diskette and a 64 MB volume), judged by hpfs-ls, hpfs-get and the
# volume checks: a tree copied in with -R (names outside ASCII, a name of
# 254 characters, 300 files in one directory, directories 20 deep, empty
# and multi-megabyte files) comes back with the same names, sizes, md5sums
# and modification times; directories are made with and without -p;
# files and directories are renamed, moved across directories and into
# others, a case is changed; files and trees are removed; a read-only
# source stays read-only; a file too big for the free space fails and
# leaves nothing behind; -n writes nothing, and --undo keeps what
# hpfs-edit --apply-undo puts back byte for byte; an 8 GiB partition of a
# disk image is named with --partition. After every step CheckHPFS finds
# nothing, every directory and file reads whole, and the bitmaps are free
# exactly where nothing lies (volume-audit, against a copy of the fresh
# volume).
. "$(dirname "$0")/lib.sh"
PELMARK="$HPFS_BIN/pelmark"
PUT="$HPFS_BIN/hpfs-put" MKDIR="$HPFS_BIN/hpfs-mkdir" RM="$HPFS_BIN/hpfs-rm" MV="$HPFS_BIN/hpfs-mv"
LS="$HPFS_BIN/hpfs-ls" GET="$HPFS_BIN/hpfs-get" EDIT="$HPFS_BIN/hpfs-edit"
AUDIT="$HPFS_TEST_BIN/volume-audit" CHECK="$HPFS_TEST_BIN/checkvolume"
need "$PELMARK" "$PUT" "$MKDIR" "$RM" "$MV" "$LS" "$GET" "$EDIT" "$AUDIT" "$CHECK" "$HPFS_BIN/mkfs.hpfs" "$HPFS_BIN/fsck.hpfs" md5sum sfdisk
cd "$W"

# sound IMAGE: the check finds nothing, and free space adds up.
# sound IMAGE: CheckHPFS finds nothing, every directory and file reads
# whole, and the bitmaps are free exactly where nothing lies (against the
# copy of IMAGE taken when it was formatted).
sound() { "$AUDIT" "$1.fresh" "$1" > audit.out 2>&1 || { cat audit.out; return 1; }; }
# run COMMAND...: its status; its output in out.txt, errors in err.txt.
run() { local rc=0; "$@" > out.txt 2> err.txt || rc=$?; echo "$rc"; }
# tree DIR: "size md5 mtime path" of every file, "dir path" of every directory.
tree() {
  (cd "$1" && find . -mindepth 1 -type d -printf 'dir %P\n' &&
     find . -type f -printf '%s %T@ %P\n' | while read -r s t p; do
       echo "$s $(md5sum < "$p" | cut -c1-32) ${t%.*} $p"; done) | LC_ALL=C sort
}
format() {
  truncate -s "$2" "$1"; feed y "$PELMARK" --drive C="$1" C: TOOLS > fmt.txt 2>&1 || { cat fmt.txt; exit 1; }
  cp --sparse=always "$1" "$1.fresh"
}

# The host tree.
mkdir -p src/tree/many src/tree/intl src/tree/empty
p=src/tree; for i in $(seq -w 1 20); do p=$p/d$i; done; mkdir -p "$p"; echo deep > "$p/deep.txt"
for i in $(seq -w 1 300); do echo "file $i" > "src/tree/many/File$i.txt"; done
for n in 'café.txt' 'Ärger' 'Niño' 'plain.txt'; do echo "$n" > "src/tree/intl/$n"; done
long=$(printf 'L%.0s' $(seq 1 250)).txt   # 254 characters
echo long > "src/tree/$long"
: > src/tree/empty/zero
head -c 3000000 /dev/urandom > src/tree/big.bin
head -c 70000 /dev/urandom > src/tree/mid.bin
touch -d '2001-02-03 04:05:06' src/tree/mid.bin src/tree/intl/plain.txt
mkdir -p small; echo one > small/one.txt; head -c 100000 /dev/urandom > small/two.bin

# A diskette: two files in, back out.
format fl.img 1440K
check "diskette: put two files" [ "$(run "$PUT" fl.img small/one.txt small/two.bin /)" = 0 ]
check "diskette: sound" sound fl.img
mkdir fl-out
"$GET" fl.img /one.txt /two.bin fl-out 2> get.err
check "diskette: the files come back" bash -c "cmp small/one.txt fl-out/one.txt && cmp small/two.bin fl-out/two.bin"

# -n changes nothing; --undo keeps what hpfs-edit --apply-undo puts back,
# byte for byte, after each of the four tools changed the volume.
format undo.img 16M
echo keep > keep.txt; "$PUT" undo.img keep.txt / 2> err.txt
before=$(md5sum < undo.img)
dry=( "$PUT -n undo.img small/one.txt /" "$MKDIR -n undo.img /d" "$RM -n undo.img /keep.txt"
      "$MV -n undo.img /keep.txt /moved.txt" )
for r in "${dry[@]}"; do
  check "dry run: $(basename ${r%% *}) says 0 and what it is" bash -c "$r 2> dry.err && grep -q 'dry run: nothing was written' dry.err"
done
check "dry runs: the image unchanged" [ "$(md5sum < undo.img)" = "$before" ]
"$PUT" --undo u.undo undo.img small/one.txt / && "$MKDIR" --undo u.undo undo.img /d &&
"$MV" --undo u.undo undo.img /keep.txt /d/moved.txt && "$RM" --undo u.undo undo.img /one.txt ||
  bad "the runs with --undo failed"
check "with --undo: the changes were made" bash -c "\"$LS\" undo.img /d | grep -qx moved.txt"
check "hpfs-edit --apply-undo: 0" bash -c "\"$EDIT\" --apply-undo u.undo undo.img > apply.out 2>&1"
check "the image is back, byte for byte" [ "$(md5sum < undo.img)" = "$before" ]
format other.img 16M
check "an undo file of another volume is refused (3)" [ "$(run "$PUT" --undo u.undo other.img small/one.txt /)" = 3 ]
check "refused: nothing written" bash -c "! \"$LS\" other.img /one.txt >/dev/null 2>&1"

# An 8 GiB partition of a disk image, named with --partition.
truncate -s 8200M disk.img
printf 'label: dos\nstart=2048, type=7\n' | sfdisk -q disk.img
feed y "$PELMARK" --drive C=disk.img,part=1 C: BIG > fmt.txt 2>&1 || { cat fmt.txt; exit 1; }
check "8 GiB partition: put" [ "$(run "$PUT" -R --partition 1 disk.img small /)" = 0 ]
check "8 GiB partition: mkdir -p" [ "$(run "$MKDIR" -p --partition 1 disk.img /a/b)" = 0 ]
check "8 GiB partition: mv" [ "$(run "$MV" --partition 1 disk.img /small/one.txt /a/b)" = 0 ]
check "8 GiB partition: rm" [ "$(run "$RM" --partition 1 disk.img /small/two.bin)" = 0 ]
check "8 GiB partition: what the tools did" bash -c "[ \"\$(\"$LS\" -R --partition 1 disk.img | grep -v '^\$' | tr '\n' ' ')\" = '/: a small /a: b /a/b: one.txt /small: ' ]"
check "8 GiB partition: the file reads back" bash -c "\"$GET\" --partition 1 disk.img /a/b/one.txt - | cmp -s - small/one.txt"
check "8 GiB partition: the check finds nothing" bash -c "\"$CHECK\" --drive C=disk.img,part=1 C: | grep -q '^check 00000 hpfs 1 '"
check "without --partition the first HPFS partition is taken" bash -c "\"$LS\" disk.img /a/b | grep -qx one.txt"

# The whole tree with -R.
format big.img 64M
check "put without -R: a directory is left out (1)" [ "$(run "$PUT" big.img src/tree /)" = 1 ]
check "put without -R: the reason" grep -q 'is a directory (use -R' err.txt
check "put -R: 0, nothing on stdout or stderr" [ "$(run "$PUT" -R big.img src/tree /)" = 0 ] && [ ! -s out.txt ] && [ ! -s err.txt ]
check "put -R: sound" sound big.img
mkdir out
"$GET" -R big.img /tree out 2> get.err
check "get -R: nothing on stderr" [ ! -s get.err ]
tree src/tree > want.txt
tree out/tree > got.txt
check "names, sizes, md5sums and times as in the source" diff want.txt got.txt
check "300 files in one directory" [ "$("$LS" big.img /tree/many | wc -l)" = 300 ]
check "a name outside ASCII found in another case" bash -c "\"$LS\" big.img /TREE/INTL/ärger | grep -qx Ärger"
check "a name of 254 characters" bash -c "\"$LS\" big.img /tree | grep -qx '$long'"

# Into an existing directory, replacing a file, and the cases cp refuses.
echo changed > changed.txt
check "put one file under another name" [ "$(run "$PUT" big.img changed.txt /tree/plain-copy.txt)" = 0 ]
check "put replaces an existing file" [ "$(run "$PUT" big.img changed.txt /TREE/INTL/PLAIN.TXT)" = 0 ]
check "the replaced file holds the new bytes" bash -c "\"$GET\" big.img /tree/intl/plain.txt - | cmp - changed.txt"
check "two sources into a file: 2" [ "$(run "$PUT" big.img small/one.txt small/two.bin /tree/mid.bin)" = 2 ]
check "a directory onto a file: 1" [ "$(run "$PUT" big.img changed.txt /tree/many)" = 0 ] &&
  [ "$(run "$PUT" -R big.img small /tree/many/changed.txt)" = 1 ]
check "into a missing directory: 1" [ "$(run "$PUT" big.img changed.txt /nowhere/x.txt)" = 1 ]
check "after the puts: sound" sound big.img

# A read-only source stays read-only; it is not replaced, and hpfs-rm removes it.
echo ro > ro.txt; chmod a-w ro.txt
check "put a read-only file" [ "$(run "$PUT" big.img ro.txt /)" = 0 ]
check "hpfs-ls shows it read-only" bash -c "\"$LS\" -l big.img /ro.txt | grep -q '^-r'"
check "a read-only file is not replaced (1)" [ "$(run "$PUT" big.img changed.txt /ro.txt)" = 1 ]
check "rm removes a read-only file" [ "$(run "$RM" big.img /ro.txt)" = 0 ]

# hpfs-mkdir.
check "mkdir" [ "$(run "$MKDIR" big.img /new)" = 0 ]
check "mkdir of an existing directory: 1" [ "$(run "$MKDIR" big.img /NEW)" = 1 ]
check "mkdir -p of an existing directory: 0" [ "$(run "$MKDIR" -p big.img /new)" = 0 ]
check "mkdir -p makes the parents" [ "$(run "$MKDIR" -p big.img /new/a/b/c)" = 0 ] &&
  "$LS" big.img /new/a/b | grep -qx c
check "mkdir below a missing directory: 1" [ "$(run "$MKDIR" big.img /none/x)" = 1 ]
check "mkdir -p through a file: 1" [ "$(run "$MKDIR" -p big.img /tree/mid.bin/x)" = 1 ]

# hpfs-mv.
check "mv into a directory" [ "$(run "$MV" big.img /tree/mid.bin /new/a)" = 0 ] &&
  "$LS" big.img /new/a | grep -qx mid.bin
check "mv keeps the bytes" bash -c "\"$GET\" big.img /new/a/mid.bin - | cmp - src/tree/mid.bin"
check "mv to a new name in another directory" [ "$(run "$MV" big.img /tree/many/File001.txt /new/first.txt)" = 0 ]
check "mv changes a case" [ "$(run "$MV" big.img /new/first.txt /new/FIRST.TXT)" = 0 ] &&
  "$LS" big.img /new | grep -qx FIRST.TXT
check "mv of several into a directory" [ "$(run "$MV" big.img /tree/many/File002.txt /tree/many/File003.txt /new/a/b)" = 0 ]
check "mv replaces a file" [ "$(run "$MV" big.img /tree/many/File004.txt /new/FIRST.TXT)" = 0 ] &&
  bash -c "\"$GET\" big.img /new/first.txt - | grep -qx 'file 004'"
check "mv a directory into itself: 1" [ "$(run "$MV" big.img /new /new/a/b)" = 1 ]
check "mv a directory across" [ "$(run "$MV" big.img /tree/intl /new/a/intl)" = 0 ] &&
  "$LS" big.img /new/a/intl | grep -qx Niño
check "mv of a missing file: 1" [ "$(run "$MV" big.img /nothing /new)" = 1 ]
check "after the moves: sound" sound big.img

# hpfs-rm.
check "rm of a directory without -r: 1" [ "$(run "$RM" big.img /tree/many)" = 1 ]
check "rm of a missing file: 1" [ "$(run "$RM" big.img /nothing)" = 1 ]
check "rm -f of a missing file: 0" [ "$(run "$RM" -f big.img /nothing)" = 0 ]
check "rm of the root: 1" [ "$(run "$RM" -r big.img /)" = 1 ]
check "rm files" [ "$(run "$RM" big.img /tree/big.bin /new/FIRST.TXT)" = 0 ]
check "rm -r of a tree 20 deep and 300 files" [ "$(run "$RM" -r big.img /tree/d01 /tree/many)" = 0 ]
check "the tree is gone" bash -c "! \"$LS\" big.img /tree/many >/dev/null 2>&1"
check "after the removals: sound" sound big.img

# A file bigger than the free space: refused, nothing left behind.
head -c 70000000 /dev/zero > huge.bin
check "a file too big for the volume: 1" [ "$(run "$PUT" big.img huge.bin /)" = 1 ]
check "the reason: full" grep -q 'full' err.txt
check "no part of it left" bash -c "! \"$LS\" big.img /huge.bin >/dev/null 2>&1"
check "a file it was to replace: full, and nothing kept of it" bash -c "\"$PUT\" big.img changed.txt /huge.bin && ! \"$PUT\" big.img huge.bin / 2> e.txt && grep -q 'nothing kept of it' e.txt && ! \"$LS\" big.img /huge.bin >/dev/null 2>&1"
check "after the full volume: sound" sound big.img
truncate -s 5G sparse.bin
check "a file past 4 GiB: 1" [ "$(run "$PUT" big.img sparse.bin /)" = 1 ]
check "a file past 4 GiB: the reason, and nothing made" bash -c "grep -q 'larger than an HPFS file can be' err.txt && ! \"$LS\" big.img /sparse.bin >/dev/null 2>&1"

# Everything removed: nothing left but the root, every sector the files
# and directories had free again.
check "rm -r of everything" [ "$(run "$RM" -r big.img /tree /new)" = 0 ]
check "emptied: nothing left in the root" [ -z "$("$LS" -a big.img /)" ]
check "emptied: sound, the bitmaps as the fresh volume's" sound big.img
check "emptied: no file or directory found" grep -q 'audit ok: 0 files, [01] directories' audit.out

# An ending signal in the middle of a copy: the file at hand is removed, the
# volume closed cleanly (sound and not dirty) and every file copied before
# is whole; whenever it comes.
format stop.img 200M
mkdir -p src/many
for i in $(seq 12); do head -c 8M /dev/urandom > src/many/f$i; done
for delay in 0.05 0.2 0.5; do
  cp --sparse=always stop.img.fresh stop.img
  "$PUT" -R stop.img src/many / 2> stop.err & pid=$!
  sleep $delay; kill -TERM $pid 2>/dev/null || true
  rc=0; wait $pid || rc=$?
  check "SIGTERM after ${delay}s: status 130, or 0 when it had finished" bash -c "[ $rc = 130 ] || [ $rc = 0 ]"
  check "SIGTERM after ${delay}s: sound and clean" sound stop.img
  whole=yes
  for f in $("$LS" stop.img /many 2>/dev/null); do
    "$GET" stop.img "/many/$f" - | cmp -s - "src/many/$f" || whole="no: $f"
  done
  check "SIGTERM after ${delay}s: every file there is whole ($whole)" [ "$whole" = yes ]
done
# The host refuses a write inside the image (its file system full; here a
# file size limit): the copy fails as a failed write to the image, not as
# damage, and the volume checks clean.
rm -f limit.img; truncate -s 16M limit.img; "$HPFS_BIN/mkfs.hpfs" -q limit.img
head -c 3000000 /dev/urandom > limit.bin
rc=0; bash -c "ulimit -f 4096; trap '' XFSZ; exec \"$PUT\" limit.img limit.bin /" > out.txt 2> err.txt || rc=$?
check "a write the host refuses: hpfs-put fails" [ "$rc" != 0 ]
check "  ... as a failed write to the image" grep -q 'a write to the image failed' err.txt
check "  ... not as damage" bash -c "! grep -q 'damaged structures' err.txt"
check "  ... and the volume checks clean" "$HPFS_BIN/fsck.hpfs" -n limit.img
rm -f limit.img limit.bin
finish
