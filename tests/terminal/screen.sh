# shellcheck shell=sh
# screen.sh: what the terminal tests share, sourced after they set
# test_name and socket (the tmux server's): the screen of the pane named
# "test", keys typed into it, and waits for what it shows; fail counts in
# the tests' own failures.
# shellcheck disable=SC2154  # test_name, socket and failures are theirs
fail() {
  printf 'FAIL %s: %s; the screen:\n%s\n' "$test_name" "$1" "$(screen)"
  failures=$((failures + 1))
}
screen() {
  tmux -S "$socket" capture-pane -p -J -t test
}
keys() {
  tmux -S "$socket" send-keys -t test "$@"
}
# type_line TEXT: types TEXT and Enter.
type_line() {
  keys -l "$1"
  keys Enter
}
# shows LINE: whether a line of the screen is LINE; shows_at_end TEXT:
# whether one ends in TEXT.
shows() {
  screen | grep -qxF -- "$1"
}
shows_at_end() {
  screen | awk -v text="$1" '
    substr($0, length($0) - length(text) + 1) == text { found = 1 }
    END { exit !found }'
}
# wait_for LINE: waits up to 10 s for a line of the screen to be LINE
# (wait_for_end: to end in it).
wait_for() {
  tries=0
  until shows "$1"; do
    [ $tries -lt 100 ] || return 1
    sleep 0.1
    tries=$((tries + 1))
  done
}
wait_for_end() {
  tries=0
  until shows_at_end "$1"; do
    [ $tries -lt 100 ] || return 1
    sleep 0.1
    tries=$((tries + 1))
  done
}
# wait_for_job: waits up to 10 s until a job of the shell holds the
# terminal (after fg), so that what is typed next reaches the job, not the
# shell. A fixed pause is too short on a busy machine.
shell_pid() {
  tmux -S "$socket" display-message -p -t test '#{pane_pid}'
}
wait_for_job() {
  tries=0
  pid=$(shell_pid)
  until [ "$(ps -o tpgid= -p "$pid" | tr -d ' ')" != \
    "$(ps -o pgid= -p "$pid" | tr -d ' ')" ]; do
    [ $tries -lt 100 ] || return 1
    sleep 0.1
    tries=$((tries + 1))
  done
}
# jobs_show LINE: types jobs until the shell lists LINE, for up to 10 s:
# the shell learns of a stop only when it comes.
jobs_show() {
  tries=0
  until type_line 'jobs' && sleep 0.5 && shows "$1"; do
    [ $tries -lt 20 ] || return 1
    tries=$((tries + 1))
  done
}

# fresh: an empty screen, and the shell ready for the next line.
marker=0
fresh() {
  marker=$((marker + 1))
  type_line "clear; echo READY$marker"
  wait_for "READY$marker" || fail "the shell did not answer"
  tmux -S "$socket" clear-history -t test
}
# expect LINE WHAT: fails with WHAT unless LINE shows within 10 s.
expect() {
  wait_for "$1" || fail "$2: no line '$1'"
}
