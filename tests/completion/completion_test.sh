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
  'task deploy site' 'task' 'task build' 'task test' 'task check:all' \
  >tasks.txt
printf '%s\n' 'task one' >'my tasks.txt'
cp 'my tasks.txt' 'a:b tasks.txt'
cp 'my tasks.txt' x=y.txt
# After the first task, a word that starts with '-' is an option and one
# that holds a '=' a definition; a name that JSON escapes.
printf '%s\n' 'task -x' 'task y=z' 'task ok' $'task a"b\\c\vv' >dash.txt
printf -v odd '%q' $'a"b\\c\vv'
# shellcheck disable=SC2016  # a task file's reference, not the shell's
printf '%s\n' 'task fine' 'task $(UNDEFINED)' >broken.txt
mkfifo pipe
# Loading it waits for a writer to the pipe that never comes.
printf '%s\n' 'task before' 'include pipe' 'task after' >includes-pipe.txt

failures=0
# bash_split LINE: sets COMP_WORDS and COMP_CWORD as bash does for LINE:
# words end at unquoted blanks, and each run of unquoted ':' or '=' (two of
# COMP_WORDBREAKS) is a word of its own.
bash_split() {
  local line=$1 quote='' c i breaks=0
  COMP_WORDS=('')
  for ((i = 0; i < ${#line}; i++)); do
    c=${line:i:1}
    if [[ -z $quote && $c == [[:blank:]] ]]; then
      [[ -n ${COMP_WORDS[-1]} ]] && COMP_WORDS+=('')
      breaks=0
      continue
    fi
    if [[ -z $quote && $c == [:=] ]]; then
      ((breaks)) || [[ -z ${COMP_WORDS[-1]} ]] || COMP_WORDS+=('')
      breaks=1
    elif ((breaks)); then
      COMP_WORDS+=('')
      breaks=0
    fi
    if [[ $c == "\\" && $quote != "'" ]]; then
      c=${line:i:2}
      i=$((i + 1))
    elif [[ -n $quote ]]; then
      [[ $c == "$quote" ]] && quote=
    elif [[ $c == [\'\"] ]]; then
      quote=$c
    fi
    COMP_WORDS[-1]+=$c
  done
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
}

# check EXPECTED TYPED: completes at the end of the line "tovi TYPED" and
# compares the offers, one a line in any order, with EXPECTED.
check() {
  local expected=$1
  COMP_LINE="tovi $2"
  COMP_POINT=${#COMP_LINE}
  bash_split "$COMP_LINE"
  COMPREPLY=()
  _tovi
  local actual
  actual=$(printf '%s\n' "${COMPREPLY[@]}" | sort)
  expected=$(printf '%s' "$expected" | sort)
  if [[ $actual != "$expected" ]]; then
    printf 'FAIL: %s\n--- expected\n%s\n--- actual\n%s\n' "$COMP_LINE" \
      "$expected" "$actual"
    failures=$((failures + 1))
  fi
}

# The task file: file names.
check $'a:b tasks.txt\nbin\nbroken.txt\ndash.txt\nincludes-pipe.txt\nmy tasks.txt\npipe\ntasks.txt\nx=y.txt' ''
check 'tasks.txt' 'ta'
check 'my tasks.txt' 'my\ '
check 'my tasks.txt' "'my "
# Bash puts an offer in place of the text after the last ':' or '=' only.
check 'a:b tasks.txt' 'a'
check 'b tasks.txt' 'a:'
check 'b tasks.txt' 'a:b'
check 'b tasks.txt' 'a:b\ t'
check 'a:b tasks.txt' "'a:b"
check 'y.txt' 'x='
# The options before the file, in any order, each once: --help and
# --version only first, --json only with --list.
check $'--check\n--dry-run\n--fmt\n--help\n--json\n--list\n--version' '-'
# After --fmt: --check right after it, and files.
check '--check' '--fmt --c'
check 'tasks.txt' '--fmt --check ta'
check 'tasks.txt' '--fmt tasks.txt ta'
check '--version' '--v'
check '--check' '--c'
check '--dry-run' '--d'
check '--list' '--l'
check '' '--help '
check '' '--version t'
check '--json' '--list -'
check '--list' '--json --'
check '' '--list --json --'
check '' '--check --'
check 'tasks.txt' '--list --json ta'
# After --check or --list, the file, and then nothing.
check 'tasks.txt' '--check ta'
check 'my tasks.txt' '--check my\ '
check 'b tasks.txt' '--check a:'
check '' '--check tasks.txt '
check '' '--list tasks.txt '
check '' '--json --list tasks.txt b'
# After --dry-run, the file and the tasks as for a run (no option).
check 'tasks.txt' '--dry-run ta'
check '' '--dry-run --'
check $'build\nbuild\\ \\ \ncheck:all\ndeploy\\ site\n\'\'\ntest' \
  '--dry-run tasks.txt '
check 'all' '--dry-run tasks.txt check:'
check 'one' "--dry-run 'my tasks.txt' o"
check '' '--dry-run broken.txt '
check 'test' '--dry-run tasks.txt build t'
# The task: each name once, escaped so that the shell hands it over whole.
check $'build\nbuild\\ \\ \ncheck:all\ndeploy\\ site\n\'\'\ntest' 'tasks.txt '
check 'build\ \ ' 'tasks.txt build\ '
check 'deploy site' "tasks.txt 'de"
check 'deploy site' 'tasks.txt "de'
check 'all' 'tasks.txt check:'
check 'all' 'tasks.txt check:a'
# The file name as it was typed, quoted or escaped, ':' and '=' and all.
check 'one' 'my\ tasks.txt '
check 'one' "'my tasks.txt' "
check 'one' '"my tasks.txt" o'
check 'one' 'a:b\ tasks.txt '
check 'one' 'x=y.txt o'
# More tasks after the first, among definitions; after the first, none
# that starts with '-' or holds a '='.
check $'build\nbuild\\ \\ \ncheck:all\ndeploy\\ site\n\'\'\ntest' \
  'tasks.txt build '
check 'test' 'tasks.txt build CC=cc t'
check $'-x\nok\ny=z\n'"$odd" 'dash.txt '
check $'ok\n'"$odd" 'dash.txt ok '
# Nothing when the file cannot be loaded or is no regular file.
check '' 'broken.txt '
check '' 'missing.txt '
check '' 'pipe '
# Nor when loading the file does not end: the completion gives up after
# about 2 s.
started=$EPOCHREALTIME
check '' 'includes-pipe.txt '
took=$(((${EPOCHREALTIME//[!0-9]/} - ${started//[!0-9]/}) / 1000))
if ((took > 8000)); then
  printf 'FAIL: a file that includes a pipe took %d ms\n' "$took"
  failures=$((failures + 1))
fi

# Each offer, typed as it stands, runs the task it names.
check $'build\nbuild\\ \\ ' 'tasks.txt b'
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
