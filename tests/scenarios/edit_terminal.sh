#!/usr/bin/env bash
# hpfs-edit in a real terminal (tmux, driven by send-keys and read back
# with capture-pane), on the volume of tests/edit/volume (pelmark
# formatted, the Linux driver filled): the walk from the boot record to the
# root fnode, its directory, a file's fnode and its data; going to sector
# numbers, also before the volume; halves and panes; edits marked and
# abandoned with nothing written; edits saved with --write that change
# exactly those bytes and that the undo file takes back; read-only really
# read-only under every command and a random key stream; the help screen;
# a terminal too small, resized; Ctrl+C, Ctrl+Z and a crash giving the
# terminal back as it was.
. "$(dirname "$0")/lib.sh"
EDIT="$HPFS_BIN/hpfs-edit"
need "$EDIT" "$HPFS_BIN/mkfs.hpfs" tmux gzip stty cmp script flock
cd "$W"
gzip -dc "$HPFS_SRC/tests/edit/volume/disk.img.gz" > disk.img
cp disk.img pristine.img
fact() { sed -n "s/^$1 \([0-9]*\) .*$2\$/\1/p" "$HPFS_SRC/tests/edit/volume/facts.txt"; }
EIGHT=$(fact file ' eight.bin'); HELLO=$(fact file ' hello.txt'); DOCS=$(fact file ' docs')
same_image() { cmp -s disk.img pristine.img; }
# The description line's words for a sector: "Sector", the number in 14
# columns, two spaces, what it is.
sec() { printf 'Sector %-14s  %s' "$1" "$2"; }

# Each run gets a session of its own, made before the last one is killed
# (killing the server's only session and starting another at once races
# with the server's exit). Sessions run an interactive shell, so that job
# control (Ctrl+Z, fg) works as for a user.
base=edit-$$; runs=0; S=$base-0
export TMUX_TMPDIR="$W"
trap 'tmux kill-server 2>/dev/null || true; sleep 0.3; rm -rf "$W"' EXIT
shell() { local old=$S; runs=$((runs + 1)); S=$base-$runs
  tmux new-session -d -s $S -x "${2:-80}" -y "${3:-24}" \
    "cd '$W' && env -i PATH='$PATH' HOME='$W' TERM=screen LANG=C.UTF-8 PS1='$ ' bash --norc --noprofile -i"
  tmux kill-session -t "$old" 2>/dev/null || true
  tmux send-keys -t $S "$1" Enter; }
# start ARGS...: the editor, its process id in edit.pid and the terminal's
# settings before it in tty.before. Nothing follows it on the command line:
# the shell would go on with the rest when it stops (Ctrl+Z), and drop the
# rest when a signal ends it.
start() { rm -f edit.pid; shell "stty -g > tty.before; bash -c 'echo \$\$ > edit.pid; exec \"$EDIT\" $*'" "${COLS:-80}" "${ROWS:-24}"
  for _ in $(seq 50); do [ -s edit.pid ] && return 0; sleep 0.1; done; echo "no editor started"; return 1; }
alive() { kill -0 "$(cat edit.pid)" 2>/dev/null; }
# ended STATUS: the editor has ended with STATUS and left the terminal's
# settings as they were.
ended() { for _ in $(seq 100); do alive || break; sleep 0.1; done
  alive && { echo "still running:"; screen; return 1; }
  keys C-u "echo EXIT=\$?; stty -g > tty.after" Enter
  wait_for "EXIT=$1" && sleep 0.2 && cmp -s tty.before tty.after; }
screen() { tmux capture-pane -p -t $S; }
wait_for() { for _ in $(seq 100); do screen | grep -qF -- "$1" && return 0; sleep 0.1; done
  echo "screen (wanted: $1):"; screen; return 1; }
row() { screen | sed -n "$(($1 + 1))p"; }
keys() { tmux send-keys -t $S "$@"; }
cursor() { tmux display -p -t $S '#{cursor_x},#{cursor_y}'; }
# eventually COMMAND...: COMMAND succeeds within a few seconds (the editor
# works at its own pace under a loaded machine).
eventually() { for _ in $(seq 50); do "$@" 2>/dev/null && return 0; sleep 0.1; done; "$@"; }
at() { [ "$(cursor)" = "$1" ]; }
# goto N: F6, the number, Enter, once the prompt is there (changes not
# saved are discarded when the editor asks).
goto() { keys F6
  for _ in $(seq 50); do
    screen | grep -qF "Enter sector number" && { keys -l -- "$1"; keys Enter; return 0; }
    screen | grep -qF "Discard them?" && keys y
    sleep 0.1
  done; echo "no prompt:"; screen; return 1; }

# --- the walk --------------------------------------------------------------
start --partition 1 disk.img
check "starts on the boot record, read-only" wait_for "OS/2 Boot Record"
check "the title says read-only" eventually bash -c "tmux capture-pane -p -t $S | head -1 | grep -q read-only"
keys F4
check "F4: the boot record window" wait_for "volume label          EDITVOL"
keys F4 F9
check "F9: the root fnode" wait_for "$(sec 15376 'Root Directory Fnode')"
keys F4
check "F4: the directory fnode window" wait_for "Directory sector"
keys F9
check "F9: the root directory's dnode in the directory window" wait_for "Root Directory   initial segment"
check "the directory window shows its first entry" wait_for "Entry 1 of"
for _ in $(seq 12); do screen | grep -q 'File name *hello.txt' && break; keys Down; sleep 0.15; done
check "Down walks the entries to hello.txt" wait_for "File name                hello.txt"
check "its fnode is the one the driver gave it" wait_for "File fnode               $HELLO"
keys F9
check "F9: hello.txt's data in file view 2" wait_for "\\ - hello.txt   Sector 0"
check "the data are the file's" wait_for "68 65 6C 6C-6F 20 77 6F-72 6C 64 0A"
keys F12
check "F12: back to the file's fnode" wait_for "$(sec $HELLO 'File Fnode')"
check "shown as the fnode window" eventually bash -c "tmux capture-pane -p -t $S | grep -q 'Filename  *hello.txt'"
goto "$EIGHT"
check "F6: eight.bin's fnode" wait_for "$(sec $EIGHT 'File Fnode')"
keys F4
check "its window shows eight runs" wait_for "Number of runs                  8"
keys F9
check "F9: file view 1 at the file's first sector" wait_for "eight.bin  Sector 0"
check "the first run holds A" wait_for "41 41 41 41-41 41 41 41"
keys PageDown
check "Page Down: the second half" eventually bash -c "tmux capture-pane -p -t $S | grep -q '^    10  41'"
keys PageDown PageDown PageDown PageDown PageDown PageDown PageDown
check "on through the file to its fifth sector, the second run" wait_for "eight.bin  Sector 4"
check "which holds B" wait_for "42 42 42 42-42 42 42 42"
goto 31
check "F6 in a file view: a sector of the file" wait_for "eight.bin  Sector 31"
check "the last run holds H" wait_for "48 48 48 48-48 48 48 48"
goto -1
check "F6 -1: back to the fnode" wait_for "$(sec $EIGHT 'File Fnode')"

goto "$DOCS"
check "F6: the fnode of the directory docs" wait_for "$(sec $DOCS 'Directory Fnode')"
keys F4 F9
check "F4 F9: its dnode in the directory window" wait_for "Directory       docs"
check "with its 30 files and the first entry" wait_for "Entry 1 of 31"
keys End
check "End: the last entry" wait_for "Entry 31 of 31"
keys BSpace
check "Backspace: back to the directory's fnode" eventually bash -c "tmux capture-pane -p -t $S | grep -q 'Directory name  *docs'"

# --- sector numbers ----------------------------------------------------------
goto 16
check "F6 16: the superblock" wait_for "$(sec 16 'Superblock')"
goto 0x11
check "F6 0x11: the spareblock" wait_for "$(sec 17 'Spareblock')"
goto -2048
check "F6 -2048: the partition table before the volume" wait_for "$(sec -2048 'Partition Table')"
goto -1
check "F6 -1: a hidden sector" wait_for "$(sec -1 'Hidden Sector')"
keys Escape
before=$(row 6)
goto 99999999
check "a number past the volume is refused" wait_for "is not on the volume"
check "and the sector stays" test "$(row 6)" = "$before"
keys F8
check "F8: the boot record" wait_for "$(sec 0 'OS/2 Boot Record')"
keys F7
check "F7: the partition table" wait_for "Partition Table"
keys +
check "+ goes one sector on" wait_for "Sector -2047"

# --- halves and panes -----------------------------------------------------------
keys F8
wait_for "OS/2 Boot Record" >/dev/null
check "the first half: lines 00 to 0F" eventually bash -c "tmux capture-pane -p -t $S | grep -q '^    0F  '"
keys PageDown
check "Page Down: lines 10 to 1F with the boot signature" wait_for "00 00 55 AA"
check "the second half's labels" eventually bash -c "tmux capture-pane -p -t $S | grep -q '^    1F  ' && ! tmux capture-pane -p -t $S | grep -q '^    0F  '"
keys PageUp
check "Page Up: the first half again" eventually bash -c "tmux capture-pane -p -t $S | grep -q '^    00  EB'"
check "the cursor starts on the hex pane" eventually at "8,6"
keys Right
check "Right: the low digit" eventually at "9,6"
keys Right
check "Right again: the next byte" eventually at "11,6"
keys Tab
check "Tab: the text pane, same byte" eventually at "61,6"
keys Down
check "Down in the text pane" eventually at "61,7"
keys Tab
check "Tab: back to the hex pane" eventually at "11,7"
keys F3
check "F3 without changes leaves at once, the terminal as it was" ended 0

# --- edit and abandon -------------------------------------------------------
start --partition 1 -s 200 disk.img
wait_for "Sector 200" >/dev/null
keys 4 1 4 2 Tab x y
check "typed bytes are shown" wait_for "41 42 78 79"
# Light cyan (the changed-byte colour) on the four bytes in both panes.
marked() { local shown; shown=$(tmux capture-pane -e -p -t $S)
  grep -qF $'\e[96m41' <<<"$shown" && grep -qF $'\e[96m79' <<<"$shown" && grep -qF $'\e[96mABxy' <<<"$shown"; }
check "in the changed-byte colour, in both panes" eventually marked
keys F2
check "F2 without --write is refused" wait_for "Read-only: start hpfs-edit with --write to save"
keys F8
check "moving away asks first" wait_for "has changes that are not saved. Discard them? (Y/N)"
keys n
check "N keeps the changes and the sector" wait_for "The changes are kept"
keys F3
check "F3 asks too" wait_for "Leave without saving? (Y/N)"
keys y
check "Y leaves" ended 0
check "nothing was written" same_image

# --- read-only really is read-only ------------------------------------------
start --partition 1 disk.img
wait_for "OS/2 Boot Record" >/dev/null
for s in 0 16 17 15376 15388 "$EIGHT" -2048 200 300; do
  goto "$s"; sleep 0.2
  for k in F1 F2 F4 F5 F7 F8 F9 F10 F11 F12; do keys 5 A Tab q "$k"; sleep 0.05; keys y; done
  keys F4; for k in F9 F10 F11 F12 F2; do keys "$k"; sleep 0.05; keys y; done
  keys Escape
done
RANDOM=4242
words=(F1 F2 F4 F5 F6 F7 F8 F9 F10 F11 F12 Up Down Left Right Home End PPage NPage C-NPage C-PPage
       Tab BTab Escape Enter y n Y 0 7 A f x '?' + - Space BSpace)
for _ in $(seq 40); do
  batch=(); for _ in $(seq 15); do batch+=("${words[RANDOM % ${#words[@]}]}"); done
  keys "${batch[@]}"; sleep 0.1
done
for _ in 1 2 3; do alive || break; keys Escape Enter Escape F3; sleep 0.3; alive && keys y; sleep 0.2; done
check "every command and a random key stream end normally" ended 0
check "and leave the image as it was" same_image

# --- the help screen ---------------------------------------------------------
start --partition 1 disk.img
wait_for "OS/2 Boot Record" >/dev/null
keys '?'
check "? shows the keys" wait_for "Tab  hex pane / text pane"
check "with the default undo file" wait_for "Undo file: $W/hpfs-edit.undo"
keys x
check "any key goes back" wait_for "OS/2 Boot Record"
keys F3
ended 0 >/dev/null

# --- the terminal's size --------------------------------------------------------
COLS=70 ROWS=20 start --partition 1 disk.img
check "a small terminal gets a message" wait_for "needs a terminal of at least 80 columns and 24 rows"
check "which names its size" wait_for "this one has 70 columns and 20 rows"
tmux resize-window -t $S -x 80 -y 24
check "made larger, the editor draws" wait_for "OS/2 Boot Record"
tmux resize-window -t $S -x 100 -y 45
check "40 rows and more: the whole sector at once" eventually bash -c "tmux capture-pane -p -t $S | grep -q '^    1F  .*55 AA' && tmux capture-pane -p -t $S | grep -q '^    00  EB'"
tmux resize-window -t $S -x 60 -y 30
check "too narrow again: the message" wait_for "this one has 60 columns and 30 rows"
tmux resize-window -t $S -x 80 -y 24
wait_for "OS/2 Boot Record" >/dev/null
keys F6
wait_for "Enter sector number" >/dev/null
tmux resize-window -t $S -x 100 -y 45
sleep 0.3
keys -l 16; keys Enter
check "a resize while the go-to prompt reads: the number is taken" wait_for "$(sec 16 'Superblock')"
check "and the new size is drawn after it" eventually bash -c "tmux capture-pane -p -t $S | grep -q '^    1F  '"
keys F3
check "the terminal is as it was after the resizes" ended 0

# --- Ctrl+C, Ctrl+Z, a crash ----------------------------------------------------
start --partition 1 disk.img
wait_for "OS/2 Boot Record" >/dev/null
keys C-z
check "Ctrl+Z stops it and the shell is back" wait_for "Stopped"
keys "stty -g > tty.stopped" Enter
sleep 0.3
check "while stopped the terminal is as it was" cmp -s tty.before tty.stopped
keys "fg" Enter
check "fg: the editor draws again" wait_for "OS/2 Boot Record"
keys F4
check "and takes keys" wait_for "volume label          EDITVOL"
keys F6
wait_for "Enter sector number" >/dev/null
keys C-z
wait_for "Stopped" >/dev/null
keys "fg" Enter
sleep 0.5
keys -l 17; keys Enter
check "Ctrl+Z at the go-to prompt: after fg the number is still taken" wait_for "$(sec 17 'Spareblock')"
keys C-c
check "Ctrl+C ends it with its signal, the terminal as it was" ended 130
start --partition 1 disk.img
wait_for "OS/2 Boot Record" >/dev/null
kill -SEGV "$(cat edit.pid)"
check "a crash gives the terminal back" ended 139
check "and the shell's screen" bash -c "! tmux capture-pane -p -t $S | grep -q 'F1 Help'"
check "nothing was written by any of them" same_image

# --- with --write: save, the undo file takes it back --------------------------
start --write --undo u.undo --partition 1 -s 200 disk.img
check "--write shows on the title" wait_for "writes allowed"
keys D E A D B E E F Tab h i
keys F2
check "F2 asks" wait_for "Write the changes to sector 200? (Y/N)"
keys n
check "N writes nothing" wait_for "Not saved: the changes are kept"
check "the image is unchanged after N" same_image
keys F2
wait_for "Write the changes to sector 200?" >/dev/null
keys x y
check "Y saves" wait_for "Sector 200 saved"
check "the marks are gone once saved" eventually bash -c "! tmux capture-pane -e -p -t $S | grep -q '96m'"
keys F3
check "leaves with 0" ended 0
changed() {
  local got want
  got=$(cmp -l pristine.img disk.img | awk '{printf "%d %s\n", $1 - 1, $3}')
  want=$(for i in 0 1 2 3 4 5; do printf '%d\n' $(( (2048 + 200) * 512 + i )); done | paste -d' ' - <(printf '%s\n' 336 255 276 357 150 151))
  [ "$got" = "$want" ] || { echo "changed bytes (offset, octal):"; echo "$got"; return 1; }
}
check "exactly the six typed bytes changed" changed
check "--apply-undo puts them back" bash -c "'$EDIT' --apply-undo u.undo disk.img > apply.txt && grep -q '1 sectors of 1 runs put back' apply.txt"
check "the image is as it was" same_image
truncate -s 4M other.img
"$HPFS_BIN/mkfs.hpfs" -q -L OTHER other.img
cp other.img other.pristine
rc=0; "$EDIT" --apply-undo u.undo other.img > apply.txt 2>&1 || rc=$?
check "an undo file is refused on another volume, exit 1" bash -c "[ $rc = 1 ] && grep -q 'nothing was put back' apply.txt"
check "which is left as it was" cmp -s other.img other.pristine
# In a pseudo-terminal of its own (script), for the refusals before the screen.
rc=0; script -qec "'$EDIT' --write --undo u.undo other.img" /dev/null > out.txt 2>&1 || rc=$?
check "--write with an undo file of another volume: refused before anything, exit 1" \
  bash -c "[ $rc = 1 ] && grep -q 'cannot keep the undo file' out.txt && cmp -s other.img other.pristine"
exec 9<disk.img; flock -s 9
rc=0; script -qec "'$EDIT' --write --undo other.undo --partition 1 disk.img" /dev/null > out.txt 2>&1 || rc=$?
flock -u 9; exec 9<&-
check "--write while another process holds the volume: refused, exit 3" bash -c "[ $rc = 3 ] && grep -q 'cannot be written' out.txt"
check "with no undo file begun and nothing written" bash -c "[ ! -e other.undo ] && cmp -s disk.img pristine.img"

# --- a --drive binding, a FAT volume, the print key ------------------------------
if command -v mkfs.fat >/dev/null; then
  truncate -s 8M fat.img
  mkfs.fat -n FATVOL fat.img > /dev/null
  cp fat.img fat.pristine
  start --drive F=fat.img F:
  check "a --drive binding names its letter" wait_for "Drive F:  $(sec 0 'OS/2 Boot Record')"
  check "FAT keys in the bar" wait_for "F9 FAT1      F10 FAT2     F11 RtDr     F12 Data"
  keys F9
  check "F9: the first FAT" wait_for "$(sec 4 'First FAT')"
  keys F10
  check "F10: the second FAT" wait_for "$(sec 16 'Second FAT')"
  keys F11
  check "F11: the root directory" wait_for "$(sec 28 'Root Directory')"
  keys F12
  check "F12: the first data sector" wait_for "$(sec 60 'Data Sector')"
  keys F7
  check "F7 on a volume without a partition table" wait_for "This volume has no partition table"
  keys F3
  check "the FAT volume's editor ends" ended 0
  check "and leaves it as it was" cmp -s fat.img fat.pristine
else
  echo "mkfs.fat not available: FAT part left out"
fi
start --partition 1 -P listing.prn -s "$EIGHT" disk.img
wait_for "File Fnode" >/dev/null
keys F4
wait_for "Number of runs" >/dev/null
keys F12
check "F12 prints the window" wait_for "Printed to $W/listing.prn"
keys F3
ended 0 >/dev/null
check "the print file holds it" grep -q 'Number of runs *8' listing.prn

# --- with --write: the boot record repaired and written -------------------------
start --write --undo boot.undo --partition 1 disk.img
wait_for "OS/2 Boot Record" >/dev/null
keys F4
wait_for "volume label          EDITVOL" >/dev/null
keys F9
check "F9 Fix repairs the boot record in memory" wait_for "Boot record repaired in memory"
check "nothing written by the repair" same_image
keys F12
check "F12 UpDt asks" wait_for "Write this boot record to sector 0? (Y/N)"
keys y
check "Y writes it" wait_for "Boot record written"
keys F3
check "leaves with 0 after the boot record" ended 0
# The repair gives a new serial number (bytes 39 to 42); the rest stays.
serial_only() {
  local got; got=$(cmp -l pristine.img disk.img | awk '{print $1 - 1}' | tr '\n' ' ')
  local base=$((2048 * 512))
  [ -n "$got" ] && for o in $got; do [ "$o" -ge $((base + 39)) ] && [ "$o" -le $((base + 42)) ] || { echo "changed: $got"; return 1; }; done
}
check "only the serial number changed on the sound boot record" serial_only
"$EDIT" --apply-undo boot.undo disk.img > /dev/null
check "the undo file puts the old boot record back" same_image

# --- the command line ----------------------------------------------------------
rc=0; "$EDIT" --partition 1 disk.img < /dev/null > out.txt 2> err.txt || rc=$?
check "not a terminal: exit 4" test "$rc" = 4
check "with a reason" grep -q 'needs a terminal' err.txt
rc=0; "$EDIT" --bogus disk.img > /dev/null 2> err.txt || rc=$?
check "a usage error: exit 2" test "$rc" = 2
rc=0; "$EDIT" --help > help.txt || rc=$?
check "--help: exit 0 and the options" bash -c "[ $rc = 0 ] && grep -q -- '--apply-undo FILE' help.txt && grep -q -- '--write' help.txt"
rc=0; script -qec "'$EDIT' missing.img" /dev/null > out.txt 2>&1 || rc=$?
check "a missing image: exit 3" bash -c "[ $rc = 3 ] && grep -q 'cannot open' out.txt"
finish
