#!/usr/bin/env bash
# The screen and the keys on a real terminal (tmux): keys are read without
# echo, wrong keys beep, the terminal is restored after the program and
# after an interrupt, and drawn screens read as they do through a pipe.
#   terminal.sh PROBE_DIR
source "$(dirname "$0")/../scenarios/lib.sh"
P=${1:?probe directory}
need tmux

T=(tmux -L "hpfs-platform-$$")
cleanup() {
  "${T[@]}" kill-server 2>/dev/null
  # The pane's shell may still be on its way out.
  for _ in 1 2 3 4 5; do rm -rf "$W" 2>/dev/null && break; sleep 0.2; done
}
trap cleanup EXIT
"${T[@]}" -f /dev/null new-session -d -s t -x 80 -y 24 \
  "env -i PATH=$PATH HOME=$W HISTFILE=/dev/null TERM=screen LANG=C.UTF-8 PS1='$ ' bash --norc --noprofile"

pane() { "${T[@]}" capture-pane -t t -p; }
# wait_for REGEX: until a line of the pane matches (5 s at most).
wait_for() {
  for _ in $(seq 100); do pane | grep -q -- "$1" && return 0; sleep 0.05; done
  echo "timed out waiting for: $1"; pane; return 1
}
# start COMMAND: runs it on a cleared pane, followed by a marker of its own,
# so that a wait can never be satisfied by the marker of the command before
# (it stays on the pane until the new command's clear has run).
n=0
start() {
  n=$((n + 1))
  "${T[@]}" send-keys -t t "clear; $1; echo \"@@\"\"done$n rc=\$?\"" Enter
}
finished() { wait_for "^@@done$n "; }
# run COMMAND: start it and wait until it has ended.
run() { start "$1"; finished; }
keys() { "${T[@]}" send-keys -t t "$@"; sleep 0.15; }
# The pane's lines (cleared before the command) up to the marker.
output() { pane | sed -n "1,/^@@done$n /p" | sed '$d'; }
rc() { pane | sed -n "s/^@@done$n rc=//p"; }
tty_sane() {
  run "stty -a | grep -o ' -\?icanon\| -\?echo ' | tr -d ' ' | tr '\n' ,; echo"
  [ "$(output)" = "icanon,echo," ]
}
wait_for '^\$'

# Keys without echo; a beep for each wrong key (the pane's output bytes).
: > "$W/bytes"
"${T[@]}" pipe-pane -t t -o "cat >> '$W/bytes'"
start "$P/key_probe yn choice"
wait_for 'Please type Y or N'
keys x; keys q; keys y
wait_for 'Please type H or F'
keys z; keys f
finished
"${T[@]}" pipe-pane -t t
check "typed keys are not echoed" [ "$(output)" = $'   Please type Y or N\n\nanswer yes\n   Please type H or F\n\nchoice F' ]
check "three wrong keys, three beeps" [ "$(tr -cd '\a' < "$W/bytes" | wc -c)" = 3 ]
check "terminal restored after the program" tty_sane

# An interrupt during a question: the program's handlers end it with their
# code; without handlers the signal ends it; the terminal is back either way.
start "$P/key_probe exit7 yn"
wait_for 'Please type Y or N'
keys C-c
finished
check "interrupt ends with the program's code" [ "$(rc)" = 7 ]
check "terminal restored after an interrupt" tty_sane
"${T[@]}" send-keys -t t "clear; $P/key_probe yn" Enter
wait_for 'Please type Y or N'
keys C-c
wait_for '^\$$'
check "terminal restored after an unhandled interrupt" tty_sane

# A line is read with echo, and the screen knows where the cursor went.
start "$P/key_probe line"
wait_for 'Enter a line'
keys "abc" Enter
finished
check "a typed line is echoed and read" [ "$(output)" = $'   Enter a line\nabc\nline [abc]' ]

# Drawn screens read on the terminal as they do through a pipe.
for scene in table partial colours redraw; do
  "$P/screen_probe" $scene | sed 's/ *$//' > "$W/piped"
  run "$P/screen_probe $scene"
  output > "$W/shown"
  # On the terminal a redrawn row is drawn over, not written again.
  [ $scene = redraw ] && printf 'FIRST\nsecond\nprompt\n' > "$W/piped"
  check "terminal shows the $scene scene" cmp -s "$W/piped" "$W/shown" || diff "$W/piped" "$W/shown"
done
run "$P/screen_probe scroll"
seq 8 30 | sed 's/.*/tty &\nprintf &/' | tail -22 > "$W/want"
output | tail -22 > "$W/shown"
check "a screen scrolling past the terminal's height" cmp -s "$W/want" "$W/shown"

finish
