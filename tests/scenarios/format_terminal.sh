#!/usr/bin/env bash
# pelmark in a real terminal: the single-key questions read keys without
# echo and without Enter, other keys are passed over, N ends the run.
. "$(dirname "$0")/lib.sh"
PELMARK="$HPFS_BIN/pelmark"
AUDIT="$HPFS_TEST_BIN/format-audit"
need "$PELMARK" "$AUDIT" tmux
cd "$W"
sound() { "$AUDIT" "$@" > audit.txt || { cat audit.txt; return 1; }; }

terminal_sessions pelmark 100 40

truncate -s 64M img
start "$PELMARK" --drive E=img E: TERM
check "the question appears" wait_for "   Please type Y or N"
tmux send-keys -t $S x
sleep 0.5
check "another key is not echoed and does not answer" bash -c "! tmux capture-pane -p -t $S | grep -q 'x\|Format complete\|EXIT='"
tmux send-keys -t $S y
check "Y answers yes without Enter" wait_for "   Format complete"
check "exit status 0" wait_for "EXIT=0"
check "the key was not echoed" bash -c "! tmux capture-pane -p -t $S | grep -qx 'y'"
check "the volume is sound" sound --drive E=img E:

cp img before.img
start "$PELMARK" --drive E=img E: OTHER
check "asked again" wait_for "   Please type Y or N"
tmux send-keys -t $S N
check "N ends the run with 0" wait_for "EXIT=0"
check "no format after N" bash -c "! tmux capture-pane -p -t $S | grep -q 'Format complete'"
check "the volume is untouched after N" cmp -s img before.img

# The reformat question of a diskette that is not ours, then the warning.
if command -v mkfs.fat >/dev/null; then
  rm -f fd.img; mkfs.fat -C fd.img 1440 >/dev/null
  start "$PELMARK" --drive A=fd.img,removable A:
  check "the reformat question" wait_for "will be reformatted to improve speed"
  tmux send-keys -t $S y
  check "then the warning" wait_for "   Warning: All data on drive A: will be lost."
  tmux send-keys -t $S Y
  check "diskette done" wait_for "EXIT=0"
  check "it was low-level formatted" bash -c "tmux capture-pane -p -t $S -S -100 | grep -q 'Format complete'"
  check "diskette sound" sound --drive A=fd.img,removable A:
fi

# Ctrl-C at the question: exit code 100, the terminal restored.
start "$PELMARK" --drive E=img E:
check "asked once more" wait_for "   Please type Y or N"
tmux send-keys -t $S C-c
check "Ctrl-C ends the run with 100" wait_for "EXIT=100"
finish
