#!/bin/bash
# Runs the bash completion against a tovi binary and checks what it offers.
#   tests/completion/completion_test.sh COMPLETION_SCRIPT TOVI
# Exit status 0 when every check passed, 77 (skipped) when this bash has no
# programmable completion to run it with.
set -u
for builtin in complete compgen compopt; do
  if [[ $(type -t "$builtin") != builtin ]]; then
    echo "completion: skipped, this bash has no $builtin"
    exit 77
  fi
done
script=$(realpath "$1")
tovi=$(realpath "$2")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
# shellcheck source=/dev/null
source "$script"

# The completion runs tovi as the command line names it: here from PATH.
mkdir bin
ln -s "$tovi" bin/tovi
PATH=$dir/bin:$PATH

printf '%s\n' 'task build' '    print building' \
  'task build  # the blanks before a comment belong to the name' \
  '    print building with two blanks' \
  'task deploy site' 'task' 'task build' 'task test' >tasks.txt
printf '%s\n' 'task one' >'my tasks.txt'
# shellcheck disable=SC2016  # a task file's reference, not the shell's
printf '%s\n' 'task fine' 'task $(UNDEFINED)' >broken.txt
mkfifo pipe

failures=0
# check EXPECTED WORD... : completes the last WORD of "tovi WORD..." and
# compares the offers, one a line in any order, with EXPECTED.
check() {
  local expected=$1
  shift
  COMP_WORDS=(tovi "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _tovi
  local actual
  actual=$(printf '%s\n' "${COMPREPLY[@]}" | sort)
  expected=$(printf '%s' "$expected" | sort)
  if [[ $actual != "$expected" ]]; then
    printf 'FAIL: tovi %s\n--- expected\n%s\n--- actual\n%s\n' "$*" \
      "$expected" "$actual"
    failures=$((failures + 1))
  fi
}

# The task file: file names.
check $'bin\nbroken.txt\nmy tasks.txt\npipe\ntasks.txt' ''
check 'tasks.txt' 'ta'
check 'my tasks.txt' 'my\ '
check 'my tasks.txt' "'my "
# The task: each name once, escaped so that the shell hands it over whole.
check $'build\nbuild\\ \\ \ndeploy\\ site\n\'\'\ntest' tasks.txt ''
check 'build\ \ ' tasks.txt 'build\ '
check 'deploy site' tasks.txt "'de"
check 'deploy site' tasks.txt '"de'
# The file name as it was typed, quoted or escaped.
check 'one' 'my\ tasks.txt' ''
check 'one' "'my tasks.txt'" ''
check 'one' '"my tasks.txt"' 'o'
# Nothing when the file cannot be loaded, is no regular file, or for a
# third argument, which tovi ignores.
check '' broken.txt ''
check '' missing.txt ''
check '' pipe ''
check '' tasks.txt build ''

# Each offer, typed as it stands, runs the task it names.
check $'build\nbuild\\ \\ ' tasks.txt 'b'
ran=$(for offer in "${COMPREPLY[@]}"; do eval "tovi tasks.txt $offer"; done |
  sort)
if [[ $ran != $'building\nbuilding with two blanks' ]]; then
  printf 'FAIL: the offers for "b" ran:\n%s\n' "$ran"
  failures=$((failures + 1))
fi

if ((failures)); then
  echo "completion: $failures checks failed"
  exit 1
fi
echo "completion: all checks passed"
