#!/bin/bash
# The completions as a package installs them, where each shell finds them
# by itself: bash with the bash-completion package, zsh with compinit and
# its default fpath, fish. Each runs interactively on a terminal (tmux),
# with a home of its own; the test types command lines, presses TAB and
# reads the screen: what is offered, and the words of the line that results.
#   tests/completion/terminal_test.sh
# Needs tovi and its completions installed (.ci/package installs the .deb),
# tmux, bash-completion, zsh and fish.
set -u
dir=$(mktemp -d)
socket=$dir/tmux.socket
# A completion that waits on the pipe would wait after the test too: a
# reader and writer of it, opened and closed at the end, ends that wait.
trap 'tmux -S "$socket" kill-server 2>/dev/null
  : <>"$dir/work/pipe"
  rm -rf "$dir"' EXIT
mkdir "$dir/work"
cd "$dir/work" || exit 1
printf '%s\n' 'task build' 'task deploy site' 'task lint' >tasks.tovi
mkfifo pipe
# Loading these waits for a writer to the pipe that never comes, or reads
# the terminal, where the keys typed next would go.
printf '%s\n' 'task before' 'include pipe' 'task after' >includes-pipe.tovi
printf '%s\n' 'task before' 'include /dev/tty' 'task after' >includes-tty.tovi

# Each shell's own start-up files, in its own home: the completion system
# and a plain prompt, nothing else. bash reads Debian's ~/.bashrc, which
# loads bash-completion; zsh starts compinit on its default fpath.
mkdir -p "$dir/bash" "$dir/zsh" "$dir/fish/fish"
cp /etc/skel/.bashrc "$dir/bash/.bashrc"
echo "PS1='$ '" >>"$dir/bash/.bashrc"
printf '%s\n' "PS1='%% '" 'bindkey -e' 'autoload -Uz compinit && compinit' \
  >"$dir/zsh/.zshrc"
printf '%s\n' 'set -g fish_greeting' 'set -g fish_autosuggestion_enabled 0' \
  'function fish_prompt; echo -n "> "; end' >"$dir/fish/fish/config.fish"

failures=0
# screen: what the terminal shows, lines joined where they wrapped.
screen() {
  tmux -S "$socket" capture-pane -p -J -t "$shell"
}
keys() {
  tmux -S "$socket" send-keys -t "$shell" "$@"
}
# wait_for LINE: waits up to 20 s for a line of the screen to be LINE.
wait_for() {
  local deadline=$((SECONDS + 20))
  while ((SECONDS < deadline)); do
    screen | grep -qxF -- "$1" && return 0
    sleep 0.1
  done
  return 1
}
# clear_screen: an empty screen and history, ready for the next line. A
# shell that does not answer fails once, and its other checks are left out.
clear_screen() {
  [[ -z $stuck ]] || return 1
  marker=$((marker + 1))
  keys -l "clear; echo READY$marker"
  keys Enter
  wait_for "READY$marker" || {
    printf 'FAIL %s: the shell did not answer; the screen:\n%s\n' "$shell" \
      "$(screen)"
    failures=$((failures + 1))
    stuck=1
    return 1
  }
  tmux -S "$socket" clear-history -t "$shell"
}
# check TYPED TABS WORDS...: types "tovi TYPED", presses TAB TABS times,
# then makes the line print its words, and compares them with WORDS. The
# keys that follow TAB are typed at once, while the completion runs: they
# must reach the line all the same.
check() {
  local typed=$1 tabs=$2 started=$SECONDS expected
  shift 2
  expected=$(printf '<%s>' tovi "$@" END)
  clear_screen || return
  keys -l "tovi $typed"
  for ((; tabs > 0; tabs--)); do keys Tab; done
  # Typed at the end first, then at the start: fish would take an
  # autosuggestion with the key that moves to the end.
  keys -l ' END; echo'
  keys C-a
  keys -l "printf '<%s>' "
  keys Enter
  if ! wait_for "$expected"; then
    printf 'FAIL %s: tovi %s<TAB> gave no line %s; the screen:\n%s\n' \
      "$shell" "$typed" "$expected" "$(screen)"
    failures=$((failures + 1))
  elif ((SECONDS - started > 8)); then
    printf 'FAIL %s: tovi %s<TAB> took %d s\n' "$shell" "$typed" \
      $((SECONDS - started))
    failures=$((failures + 1))
  fi
}
# offers TYPED TABS NAME...: types "tovi TYPED", presses TAB TABS times
# and waits for each NAME to be shown as a word on the screen.
offers() {
  local typed=$1 tabs=$2 name
  shift 2
  clear_screen || return
  keys -l "tovi $typed"
  for ((; tabs > 0; tabs--)); do keys Tab; done
  for name; do
    local deadline=$((SECONDS + 20))
    until screen | grep -qw -- "$name"; do
      if ((SECONDS >= deadline)); then
        printf 'FAIL %s: tovi %s<TAB> offered no %s; the screen:\n%s\n' \
          "$shell" "$typed" "$name" "$(screen)"
        failures=$((failures + 1))
        break
      fi
      sleep 0.1
    done
  done
  keys C-c
}

marker=0
# The shell, how it starts, and how many TABs list what it offers: bash
# lists on the second, zsh and fish on the first.
for shell in bash zsh fish; do
  case $shell in
    bash) start="env HOME=$dir/bash bash -i" list=2 ;;
    zsh) start="env HOME=$dir/zsh ZDOTDIR=$dir/zsh zsh -i" list=1 ;;
    fish) start="env HOME=$dir/fish XDG_CONFIG_HOME=$dir/fish fish -i" list=1 ;;
  esac
  echo "== $shell"
  stuck=''
  tmux -S "$socket" -f /dev/null new-session -d -s "$shell" -x 200 -y 50 \
    "cd '$dir/work' && EDITOR= VISUAL= exec $start"
  check 'ta' 1 tasks.tovi
  check '--ch' 1 --check
  check '--check ta' 1 --check tasks.tovi
  check 'tasks.tovi d' 1 tasks.tovi 'deploy site'
  check '--dr' 1 --dry-run
  check '--dry-run tasks.tovi d' 1 --dry-run tasks.tovi 'deploy site'
  offers 'tasks.tovi ' "$list" build deploy lint
  # Loading the file does not end: nothing is offered, within about 2 s.
  check 'includes-pipe.tovi ' 1 includes-pipe.tovi
  check 'includes-tty.tovi ' 1 includes-tty.tovi
  tmux -S "$socket" kill-session -t "$shell"
done

if ((failures)); then
  echo "terminal completion: $failures checks failed"
  exit 1
fi
echo "terminal completion: all checks passed"
