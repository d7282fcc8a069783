#!/bin/sh
# tovi as process 1 on a real terminal (tmux): started by
# `unshare --fork --pid --mount-proc`, as a container's entry point is, from
# an interactive bash with job control. Process 1 cannot stop, so:
#   - Ctrl-Z is not passed on: the command goes on with the terminal, the
#     job stays in the foreground (and the shell shows no stopped job), and
#     Ctrl-C then ends it;
#   - run in the background, tovi leaves the shell the terminal; a command
#     that reads from it stops the job (again after bg), and fg gives it
#     the terminal;
#   - a second command still gets the terminal after the first has ended.
#
#   sh tests/terminal/init_test.sh TOVI
#
# Exits with 77 (skipped), saying why, where tmux, bash or unshare is
# missing, or unshare cannot make a PID namespace (it needs root).
set -u
tovi=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
for program in tmux bash unshare; do
  if ! command -v $program >/dev/null 2>&1; then
    echo "terminal process 1: no $program, skipped"
    exit 77
  fi
done
if ! reason=$(unshare --fork --pid --mount-proc true 2>&1); then
  echo "terminal process 1: unshare cannot make a PID namespace here" \
    "($reason), skipped"
  exit 77
fi
dir=$(mktemp -d)
socket=$dir/tmux.socket
trap 'tmux -S "$socket" kill-server 2>/dev/null; rm -rf "$dir"' EXIT
cd "$dir" || exit 1
cat >tasks.tovi <<'TASKS'
task ticks
    cmd while sleep 0.1; do echo tick; done
task read
    cmd read line; echo "read: $line"
    print after read
task two
    cmd true
    cmd read line; echo "read: $line"
TASKS
init="unshare --fork --pid --mount-proc $(basename "$tovi")"

failures=0
# shellcheck disable=SC2034  # read by screen.sh
test_name='terminal process 1'
# shellcheck source=tests/terminal/screen.sh
. "$(dirname "$0")/screen.sh"
# The ticks written so far, scrolled off the screen or not.
ticks() {
  tmux -S "$socket" capture-pane -p -J -S - -t test | grep -c '^tick$'
}

tmux -S "$socket" -f /dev/null new-session -d -s test -x 150 -y 40 \
  "cd '$dir' && PATH='$(dirname "$tovi")':\$PATH \
   PS1='$ ' exec bash --norc --noprofile -i"

echo "== Ctrl-Z: the command goes on in the foreground; Ctrl-C ends it"
fresh
type_line "$init tasks.tovi ticks"
expect 'tick' 'ticks'
keys C-z
sleep 1
before=$(ticks)
sleep 1
[ "$(ticks)" -gt "$before" ] || fail "the command stopped after Ctrl-Z"
! screen | grep -q 'Stopped' || fail "the shell shows a stopped job"
keys C-c
expect '^CRuntime Error: command failed' 'Ctrl-C after Ctrl-Z'
type_line 'echo "status $?"; jobs; echo "jobs listed"'
expect 'status 130' 'Ctrl-C after Ctrl-Z'
expect 'jobs listed' 'Ctrl-C after Ctrl-Z'
! screen | grep -q 'Stopped' || fail "a stopped job is left"
after=$(ticks)
sleep 0.5
[ "$(ticks)" -eq "$after" ] || fail "the command goes on after the run ended"

echo "== in the background: the shell keeps the terminal; fg gives it"
fresh
type_line "$init tasks.tovi read &"
# After the prompt that came back at once.
wait_for_end '[CMD] read line; echo "read: $line"' ||
  fail "read &: no echo of the command"
type_line 'echo "the shell answers"'
expect 'the shell answers' 'read &'
jobs_show "[1]+  Stopped                 $init tasks.tovi read" ||
  fail "read &: the job did not stop for the terminal"
# Continued in the background, it stops again.
type_line 'bg'
expect "[1]+ $init tasks.tovi read &" 'read & then bg'
fresh
jobs_show "[1]+  Stopped                 $init tasks.tovi read" ||
  fail "read & then bg: the job did not stop again"
type_line 'fg'
wait_for_job || fail "read & then fg: the job did not get the terminal"
type_line 'typed after fg'
expect 'read: typed after fg' 'read & then fg'
expect 'after read' 'read & then fg'
type_line 'echo "status $?"'
expect 'status 0' 'read & then fg'

echo "== a second command reads from the terminal"
fresh
type_line "$init tasks.tovi two; echo \"status \$?\""
expect '[CMD] read line; echo "read: $line"' 'two'
type_line 'typed words'
expect 'read: typed words' 'two'
expect 'status 0' 'two'

if [ $failures -ne 0 ]; then
  echo "terminal process 1: $failures checks failed"
  exit 1
fi
echo "terminal process 1: all checks passed"
