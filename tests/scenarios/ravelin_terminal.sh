#!/usr/bin/env bash
# ravelin in a real terminal: keys are read one at a time without Enter and
# without echo, any other key beeps and is passed over, Y/N/H/F count in
# either case, and the boot record table stands on the screen as drawn.
. "$(dirname "$0")/lib.sh"
need "$HPFS_BIN/ravelin" "$HPFS_BIN/pelmark" "$HPFS_TEST_BIN/checkvolume" tmux sfdisk mkfs.fat fsck.fat
RAVELIN="$HPFS_BIN/ravelin"
cd "$W"

terminal_sessions ravelin 100 50 200
# Every byte the program writes is kept in raw.out too (the bells).
start() { rm -f raw.out; session_start "$@"; tmux pipe-pane -O -t $S "cat >> '$W/raw.out'"; }
bells() { tr -cd '\a' < raw.out | wc -c; }
# key K WAIT-TEXT: press one key, then wait for the text it brings.
key() { tmux send-keys -t $S "$1"; wait_for "$2"; }

P=2048
truncate -s 64M disk.img
echo "start=$P, size=100000, type=7" | sfdisk -q disk.img > /dev/null
printf 'y' | "$HPFS_BIN/pelmark" --drive D=disk.img,part=1 D: TERM > format.log 2>&1 || { cat format.log; exit 1; }
zero_sectors disk.img 0 1 $P

start "$RAVELIN" --drive D=disk.img,part=1 D:
check "the first question" wait_for "   correct for drive D:"
check "the table is drawn in its columns" wait_for "  Operating System                   total sectors on volume               0"
check "the right column ends in column 75" bash -c "tmux capture-pane -p -t $S | grep -qx '                                     maximum root directory entries        0'"
tmux send-keys -t $S x; sleep 0.5
check "a wrong key beeps" test "$(bells)" -ge 1
check "a wrong key is not echoed and answers nothing" bash -c "! tmux capture-pane -p -t $S | grep -q 'x\$\|Drive appears'"
check "N answers no without Enter" key N "   Drive appears to have an HPFS format"
tmux send-keys -t $S q; sleep 0.5
check "a wrong key at the H/F question beeps" test "$(bells)" -ge 2
check "h chooses HPFS" key h "   Do you want Ravelin to modify the OS/2 Boot Record?"
check "the HPFS check lines" wait_for "   Boot Record does not show HPFS as format"
check "Y corrects" key Y "   The OS/2 Boot Record has been corrected"
check "the corrected table" wait_for "                                     hidden sectors                     2048"
check "y edits" key y "   Enter new name or press enter to keep current name"
for _ in $(seq 15); do tmux send-keys -t $S Enter; sleep 0.05; done
check "the label prompt" wait_for "   Enter new label or press enter to keep current label"
tmux send-keys -t $S W O R K Enter
check "the format prompt" wait_for "   Enter new format or press enter to keep current format"
check "typed text is echoed on its line" wait_for "WORK"
check "Enter keeps the format" key Enter "   Modified OBR:"
check "the modified table" wait_for "  volume label          WORK         sectors per track                    63"
check "y writes" key y "   Do you want to write the Partition Table to disk?"
check "N ends the run with 0" key N "EXIT=0"
check "no answer key was echoed" bash -c "! tmux capture-pane -p -t $S -S -200 | grep -qx '[xNqhYny]'"
check "the edited label reached the disk" test "$(dd if=disk.img bs=1 skip=$((P * 512 + 43)) count=11 status=none | tr -d '\0')" = WORK
check "the repaired volume passes the check" bash -c "'$HPFS_TEST_BIN/checkvolume' --drive D=disk.img,part=1 D: | grep -q '^check 00000 hpfs 1 boot 0 part 0$'"

# A diskette, answered in the other case: n, F, N, Y.
mkfs.fat -C fd.img 1440 > /dev/null; cp fd.img fresh.img
start "$RAVELIN" --drive A=fd.img A:
check "diskette: first question" wait_for "   correct for drive A:"
check "n answers no" key n "   Please type H or F"
check "F chooses FAT" key F "   Ravelin has added the boot-through bootstrap program"
check "N declines editing" key N "   Do you want to write the OS/2 Boot Record to disk?"
check "Y writes and the run ends (no table question)" key Y "EXIT=0"
check "diskette: no partition table question" bash -c "! tmux capture-pane -p -t $S -S -200 | grep -q 'Partition Table'"
check "diskette: written" bash -c "! cmp -s fd.img fresh.img"
check "diskette: fsck.fat finds nothing" bash -c "fsck.fat -n fd.img > /dev/null"

# Ctrl-C at a question: exit code 1, nothing written.
cp fresh.img fd.img
start "$RAVELIN" --drive A=fd.img A:
check "asked once more" wait_for "   correct for drive A:"
tmux send-keys -t $S C-c
check "Ctrl-C ends the run with 1" wait_for "EXIT=1"
check "nothing written after Ctrl-C" cmp -s fd.img fresh.img
finish
