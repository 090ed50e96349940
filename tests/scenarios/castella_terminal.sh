#!/usr/bin/env bash
# castella in a real terminal: the restore's questions read single keys
# without echo, other keys beep and are read again, N stops with nothing
# written, and the lock warning goes on only for C.
. "$(dirname "$0")/lib.sh"
CASTELLA="$HPFS_BIN/castella"
need "$CASTELLA" "$HPFS_BIN/pelmark" tmux sfdisk flock
cd "$W"

terminal_sessions castella 100 50 200
no_text() { ! screen | grep -qF -- "$1"; }

P=2048
truncate -s 64M disk.img
echo "start=$P, size=60000, type=7" | sfdisk -q disk.img >/dev/null
printf 'y' | "$HPFS_BIN/pelmark" --drive D=disk.img,part=1 D: TERMTEST > /dev/null
"$CASTELLA" --drive D=disk.img,part=1 D: /S > /dev/null
zero_sectors disk.img 16 1 $P
sectors disk.img 0 20 $P > damaged.bin

# N at the recommendation: nothing written, no backup.
start "$CASTELLA" --drive D=disk.img,part=1 D: /R
check "the recommendation question" wait_for "     Please type Y or N"
tmux send-keys -t $S q
sleep 0.4
check "a wrong key is not echoed and answers nothing" no_text "EXIT="
check "no echo of the wrong key" bash -c "! tmux capture-pane -p -t $S | grep -qx ' *q'"
tmux send-keys -t $S n
check "N ends the run with exit 0" wait_for "EXIT=0"
check "nothing written after N" cmp -s <(sectors disk.img 0 20 $P) damaged.bin
check "no backup after N" test ! -e OLDCSTLA.DDR

# Y (upper case) restores.
start "$CASTELLA" --drive D=disk.img,part=1 D: /R
check "asked again" wait_for "     Please type Y or N"
tmux send-keys -t $S Y
check "Y restores" wait_for "   Restore successful"
check "exit 0 after the restore" wait_for "EXIT=0"
check "the bootblock is back" cmp -s <(sectors disk.img 0 20 $P) CASTELLA.DDR
rm -f OLDCSTLA.*

# Another process holds the drive: the lock warning, any key but C stops.
exec 9<disk.img; flock -s 9
start "$CASTELLA" --drive D=disk.img,part=1 D: /R
check "the lock warning" wait_for "   Hit \"C\" to continue, any other key to quit"
tmux send-keys -t $S x
check "another key ends the restore" wait_for "EXIT=0"
check "nothing written without the lock" cmp -s <(sectors disk.img 0 20 $P) CASTELLA.DDR
check "no backup without the lock" test ! -e OLDCSTLA.DDR
zero_sectors disk.img 16 1 $P
start "$CASTELLA" --drive D=disk.img,part=1 D: /R
check "the lock warning again" wait_for "   Hit \"C\" to continue"
tmux send-keys -t $S c
check "C goes on to the recommendation" wait_for "     Please type Y or N"
tmux send-keys -t $S y
check "restored without the lock" wait_for "   Restore successful"
# It has printed, but may still be closing the drive (and flushing it);
# the next run must not find it holding the drive.
check "exit 0 after restoring without the lock" wait_for "EXIT=0"
flock -u 9; exec 9<&-

# Ctrl-C at a question: exit code 100.
start "$CASTELLA" --drive D=disk.img,part=1 D: /R
check "asked once more" wait_for "     Please type Y or N"
tmux send-keys -t $S C-c
check "Ctrl-C ends the run with 100" wait_for "EXIT=100"
finish
