#!/usr/bin/env bash
# The screen and the keys through pipes: what the probes print when their
# standard output and input are not terminals.
#   pipes.sh PROBE_DIR
source "$(dirname "$0")/../scenarios/lib.sh"
P=${1:?probe directory}

# expect NAME EXPECTED-TEXT COMMAND...: stdout of the command, byte for byte.
expect() {
  local name=$1 want=$2; shift 2
  local got
  got=$("$@" 2>"$W/stderr"; printf x)
  got=${got%x}
  if [ "$got" == "$want" ]; then ok "$name"; else
    bad "$name"; diff <(printf '%s' "$want") <(printf '%s' "$got") | head -20; fi
}

# Messages and tables in program order, each line once, nothing lost.
expect "table between messages" "$(cat <<'T'

   Banner line

   The current table:

  Operating System                   bytes per sector        512
  volume label                       sectors per track        63
  format                             number of heads          16
                                     hidden sectors           63

   After the table
  Operating System                   bytes per sector        512
  volume label                       sectors per track        63
  format                             number of heads          16
                                     hidden sectors           63
                                        Done
T
)
" "$P/screen_probe" table

want=""
for i in $(seq 1 30); do want+="tty $i"$'\n'"printf $i"$'\n'; done
expect "rows scrolled off the screen come out once, in order" "$want" "$P/screen_probe" scroll
expect "a partial message line and a drawing beside it" \
  "   Enter value    [x]"$'\n'"   next"$'\n' "$P/screen_probe" partial
expect "progress line bytes pass unchanged" \
  "   Working, please wait"$'\r'"   Complete              "$'\n' "$P/screen_probe" progress
expect "a row drawn again is written again" \
  "first"$'\n'"second"$'\n'"prompt"$'\n'"FIRST"$'\n' "$P/screen_probe" redraw
expect "no colour codes in a pipe" \
  "   Colours"$'\n'"  yellow on blue"$'\n'"  dark grey on cyan"$'\n'"   plain again"$'\n' \
  "$P/screen_probe" colours

# Keys from a pipe: one byte a key, line ends between keys skipped.
Q=$'   Please type Y or N\n\n'
expect "y is yes" "${Q}answer yes"$'\n' sh -c "printf y | $P/key_probe yn"
expect "N is no" "${Q}answer no"$'\n' sh -c "printf N | $P/key_probe yn"
expect "other keys, then y" "${Q}answer yes"$'\n' sh -c "printf 'xq7y' | $P/key_probe yn"
expect "end of input is no" "${Q}answer no"$'\n' sh -c "printf 'xz' | $P/key_probe yn"
expect "no input at all is no" "${Q}answer no"$'\n' sh -c "$P/key_probe yn </dev/null"
expect "answers one per line" "${Q}answer yes"$'\n'"${Q}answer no"$'\n' \
  sh -c "printf 'y\nn\n' | $P/key_probe yn yn"
expect "choice is case-insensitive, others skipped" \
  $'   Please type H or F\n\nchoice F\n' sh -c "printf 'yf' | $P/key_probe choice"
expect "a key, then a line: the key's line end is its own" \
  "${Q}answer yes"$'\n'"   Enter a line"$'\n'"line [abc]"$'\n' \
  sh -c "printf 'y\nabc\n' | $P/key_probe yn line"
expect "an empty answer line after a key" \
  "${Q}answer yes"$'\n'"   Enter a line"$'\n'"line []"$'\n' \
  sh -c "printf 'y\n\n' | $P/key_probe yn line"
expect "a long line is cut, the rest discarded" \
  $'   Enter a line\nline [0123456]\n   Enter a line\nline [next]\n' \
  sh -c "printf '0123456789abcdef\r\nnext\n' | $P/key_probe line line"
expect "a line at end of input" $'   Enter a line\nline eof\n   Hit a key\nkey eof\n' \
  sh -c "$P/key_probe line key </dev/null"

# Beeps go to the terminal only: nothing in the piped output or errors.
[ ! -s "$W/stderr" ] && ok "no bell bytes in a piped standard error" || bad "bell in stderr"

finish
