#!/bin/sh
# tovi on a real terminal (tmux), run from an interactive bash with job
# control, as a user runs it: the terminal's keys reach the command, which
# holds the terminal while it runs, and the shell keeps its own.
#   - Ctrl-C and Ctrl-\ end the command and tovi, by the same signal;
#   - a command reads a line typed at the terminal;
#   - Ctrl-C stops a script that runs tovi in a loop;
#   - Ctrl-Z stops tovi with its command, and fg goes on;
#   - `tovi ... &` leaves the shell the terminal, and a command of it that
#     reads from the terminal stops the job until fg.
#
#   sh tests/terminal/signals_test.sh TOVI
#
# Exits with 77 (skipped) where tmux or bash is missing.
set -u
tovi=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
for program in tmux bash; do
  if ! command -v $program >/dev/null 2>&1; then
    echo "terminal signals: no $program, skipped"
    exit 77
  fi
done
dir=$(mktemp -d)
socket=$dir/tmux.socket
trap 'tmux -S "$socket" kill-server 2>/dev/null; rm -rf "$dir"' EXIT
cd "$dir" || exit 1
cat >tasks.tovi <<'TASKS'
task slow
    cmd sleep 30
    print not reached
task pipe
    cmd sleep 30 | cat
    print not reached
task read
    cmd read line; echo "read: $line"
    print after read
task short
    cmd sleep 1
    print short done
TASKS

failures=0
# shellcheck disable=SC2034  # read by screen.sh
test_name='terminal signals'
# shellcheck source=tests/terminal/screen.sh
. "$(dirname "$0")/screen.sh"

# No start-up files, no core files (Ctrl-\), and tovi by its name.
tmux -S "$socket" -f /dev/null new-session -d -s test -x 150 -y 40 \
  "cd '$dir' && ulimit -c 0 && PATH='$(dirname "$tovi")':\$PATH \
   PS1='$ ' exec bash --norc --noprofile -i"

echo "== Ctrl-C and Ctrl-\\ end the command and tovi by the same signal"
for task in slow pipe; do
  fresh
  type_line "$(basename "$tovi") tasks.tovi $task"
  expect "[CMD] sleep 30$([ $task = pipe ] && echo ' | cat')" "$task"
  keys C-c
  expect '^CRuntime Error: command failed' "Ctrl-C in $task"
  type_line 'echo "status $?"'
  expect 'status 130' "Ctrl-C in $task"
done
fresh
type_line "$(basename "$tovi") tasks.tovi slow"
expect '[CMD] sleep 30' 'slow'
keys 'C-\'
expect '^\Runtime Error: command failed' "Ctrl-\\"
type_line 'echo "status $?"'
expect 'status 131' "Ctrl-\\"

echo "== a command reads a line typed at the terminal"
fresh
type_line "$(basename "$tovi") tasks.tovi read; echo \"status \$?\""
expect '[CMD] read line; echo "read: $line"' 'read'
type_line 'typed words'
expect 'read: typed words' 'read'
expect 'after read' 'read'
expect 'status 0' 'read'

echo "== Ctrl-C stops a script that runs tovi in a loop"
for shell in sh bash; do
  fresh
  type_line "$shell -c 'for i in 1 2; do $(basename "$tovi") tasks.tovi slow;\
 echo after run \$i; done'"
  expect '[CMD] sleep 30' "$shell loop"
  keys C-c
  expect '^CRuntime Error: command failed' "$shell loop"
  type_line 'echo "status $?"'
  expect 'status 130' "$shell loop"
  ! shows 'after run 1' || fail "the $shell loop went on after Ctrl-C"
done

echo "== Ctrl-Z stops tovi with its command; fg goes on"
fresh
type_line "$(basename "$tovi") tasks.tovi slow"
expect '[CMD] sleep 30' 'Ctrl-Z'
keys C-z
wait_for "[1]+  Stopped                 $(basename "$tovi") tasks.tovi slow" ||
  fail "Ctrl-Z: the shell shows no stopped job"
type_line 'echo "the shell answers"'
expect 'the shell answers' 'Ctrl-Z'
type_line 'fg'
wait_for_job || fail "fg: the job did not get the terminal"
keys C-c
expect '^CRuntime Error: command failed' 'Ctrl-C after fg'
type_line 'echo "status $?"'
expect 'status 130' 'Ctrl-C after fg'

echo "== tovi ... & leaves the shell the terminal"
fresh
# The terminal's foreground group, seen from the shell while tovi's command
# runs, must be the shell's own.
type_line "$(basename "$tovi") tasks.tovi short & sleep 0.5;\
 [ \"\$(ps -o tpgid= -p \$\$)\" -eq \"\$(ps -o pgid= -p \$\$)\" ] &&\
 echo 'the shell holds the terminal'"
expect 'the shell holds the terminal' 'tovi &'
type_line 'wait; echo "waited"'
expect 'short done' 'tovi &'
expect 'waited' 'tovi &'

echo "== a background tovi whose command reads the terminal stops until fg"
fresh
type_line "$(basename "$tovi") tasks.tovi read &"
# After the prompt that came back at once.
wait_for_end '[CMD] read line; echo "read: $line"' ||
  fail "read &: no echo of the command"
jobs_show "[1]+  Stopped                 $(basename "$tovi") tasks.tovi read" ||
  fail "read &: the job did not stop"
type_line 'fg'
wait_for_job || fail "read & then fg: the job did not get the terminal"
type_line 'typed after fg'
expect 'read: typed after fg' 'read & then fg'
expect 'after read' 'read & then fg'

if [ $failures -ne 0 ]; then
  echo "terminal signals: $failures checks failed"
  exit 1
fi
echo "terminal signals: all checks passed"
