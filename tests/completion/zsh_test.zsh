#!/bin/zsh -f
# Runs the zsh completion in a real interactive zsh on a terminal (zpty):
# types command lines, presses TAB and checks the offers and the line that
# results, then runs a completed line.
#   zsh -f tests/completion/zsh_test.zsh COMPLETION_FILE TOVI
# Exit status 0 when every check passed.
zmodload zsh/zpty zsh/datetime

completion=${1:a}
tovi=${2:a}
dir=$(mktemp -d)
trap 'zpty -d shell 2>/dev/null; rm -rf $dir' EXIT
cd $dir || exit 1
mkdir bin functions
ln -s $tovi bin/tovi
cp $completion functions/_tovi
mkdir work
cd work || exit 1

print -rl -- 'task one' '    print ran one' 'task deploy site' \
  '    print ran deploy site' 'task build  # two blanks end the name' \
  '    print ran build' 'task two' >'my tasks.txt'
print -rl -- 'task fine' 'task $(UNDEFINED)' >broken.txt
mkfifo pipe
# Loading these waits for a writer to the pipe that never comes, or reads
# the terminal, where the keys typed next would go.
print -rl -- 'task before' 'include pipe' 'task after' >includes-pipe.txt
print -rl -- 'task before' 'include /dev/tty' 'task after' >includes-tty.txt

# The shell under test: the completion system and nothing else, in work/.
# compadd prints each offer, and ^X^R prints the line and clears it. The
# line editor says READY as it starts on a line, once it has put the
# terminal in its own mode: keys typed before, while a command has just
# ended, meet the terminal's line editing instead, where ^R reprints the
# line and is gone, and the test would wait for END in vain.
cat >../zshrc <<'END'
PS1='% '
unset zle_bracketed_paste
unsetopt beep
PATH=$PWD/bin:$PATH
fpath=($PWD/functions $fpath)
autoload -Uz compinit && compinit -u -D
compadd() {
  # The completion system's own look-ups store matches and add nothing.
  if [[ ${@[1,(i)(-|--)]} == *-[OAD]\ * ]]; then
    builtin compadd "$@"
    return
  fi
  local -a offers
  local offer
  builtin compadd -O offers "$@"
  for offer in $offers; do print -r -- $'\n'"OFFER<$offer>"; done
  builtin compadd "$@"
}
report() { print -r -- $'\n'"LINE<$BUFFER>"; print -r END; BUFFER=; }
zle -N report
bindkey '^X^R' report
zle-line-init() { print -r -- $'\n'READY; }
zle -N zle-line-init
END

zpty shell zsh -f -i
output=''
# expect TEXT: reads what the shell writes until a line is TEXT, into output.
expect() {
  local chunk deadline=$((EPOCHREALTIME + 20))
  output=''
  while ((EPOCHREALTIME < deadline)); do
    if zpty -rt shell chunk; then
      output+=${chunk//$'\r'/}
      [[ $output == *$'\n'"$1"$'\n'* ]] && return 0
    else
      sleep 0.02
    fi
  done
  print -r -- "zsh: no \"$1\" within 20 s; got:"$'\n'"$output"
  exit 1
}
zpty -w shell "cd ..; source zshrc; cd work"
expect READY

failures=0
# check TYPED EXPECTED-LINE EXPECTED-OFFER...: types "tovi TYPED" and TAB,
# and compares the line that results and the offers, in any order, as the
# completion handed them to compadd (file names come quoted).
check() {
  local typed=$1 line=$2
  shift 2
  zpty -w -n shell "tovi $typed"$'\t\C-x\C-r'
  expect END
  local -a offers
  offers=(${(ou)${(M)${(f)output}:#OFFER<*>}})
  offers=(${offers#OFFER<})
  offers=(${offers%>})
  local actual=${${(M)${(f)output}:#LINE<*>}[-1]}
  if [[ $actual != "LINE<tovi $line>" || ${(j:|:)offers} != ${(j:|:)${(o)@}} ]]
  then
    print -r -- "FAIL: tovi $typed"
    print -r -- "--- expected line: <tovi $line>, offers:" ${(qq)${(o)@}}
    print -r -- "--- actual $actual, offers:" ${(qq)offers}
    failures=$((failures + 1))
  fi
}

# The task file: file names, quoted as the line needs them.
check '' '' broken.txt includes-pipe.txt includes-tty.txt 'my\ tasks.txt' pipe
check 'my' 'my\ tasks.txt ' 'my\ tasks.txt'
check "'my" "'my tasks.txt' " 'my tasks.txt'
# The options before the file, in any order, each once: --help and
# --version only first, --json only with --list.
check '-' '--' --check --dry-run --fmt --help --json --list --version
check '--v' '--version ' '--version'
check '--c' '--check ' '--check'
check '--d' '--dry-run ' '--dry-run'
check '--help ' '--help '
check '--list -' '--list --json ' '--json'
check '--json --l' '--json --list ' '--list'
# After --fmt: --check right after it, and files, one after another.
check '--fmt --c' '--fmt --check ' '--check'
check '--fmt my\ tasks.txt my' '--fmt my\ tasks.txt my\ tasks.txt ' 'my\ tasks.txt'
# After --check or --list, the file, and then nothing.
check '--check my' '--check my\ tasks.txt ' 'my\ tasks.txt'
check '--check my\ tasks.txt ' '--check my\ tasks.txt '
check '--list --json my' '--list --json my\ tasks.txt ' 'my\ tasks.txt'
check '--list my\ tasks.txt ' '--list my\ tasks.txt '
# After --dry-run, the file and the tasks as for a run (no option).
check '--dry-run my' '--dry-run my\ tasks.txt ' 'my\ tasks.txt'
check '--dry-run --' '--dry-run --'
check '--dry-run my\ tasks.txt ' '--dry-run my\ tasks.txt ' \
  'build  ' 'deploy site' one two
check "--dry-run 'my tasks.txt' d" "--dry-run 'my tasks.txt' deploy\\ site " \
  'deploy site'
check '--dry-run broken.txt ' '--dry-run broken.txt '
check '--dry-run my\ tasks.txt one t' '--dry-run my\ tasks.txt one two ' two
# The task: the names the file defines, whole.
check 'my\ tasks.txt ' 'my\ tasks.txt ' 'build  ' 'deploy site' one two
check 'my\ tasks.txt d' 'my\ tasks.txt deploy\ site ' 'deploy site'
check "'my tasks.txt' b" "'my tasks.txt' build\\ \\  " 'build  '
check '"my tasks.txt" "de' '"my tasks.txt" "deploy site" ' 'deploy site'
# More tasks after the first, among definitions.
check 'my\ tasks.txt one CC=cc ' 'my\ tasks.txt one CC=cc ' \
  'build  ' 'deploy site' one two
# Nothing when the file cannot be loaded or is no regular file.
check 'broken.txt ' 'broken.txt '
check 'missing.txt ' 'missing.txt '
check 'pipe ' 'pipe '
# Nor when loading the file does not end: the completion gives up after
# about 2 s, and the keys typed after TAB reach the line.
for file in includes-pipe.txt includes-tty.txt; do
  started=$EPOCHREALTIME
  check "$file " "$file "
  if ((EPOCHREALTIME - started > 8)); then
    print -r -- "FAIL: TAB after $file took $((EPOCHREALTIME - started)) s"
    failures=$((failures + 1))
  fi
done

# A line completed by TAB alone runs the task it names.
zpty -w shell "tovi my"$'\t'"dep"$'\t'$'\n'"print END"
expect END
if [[ $output != *"ran deploy site"$'\n'* ]]; then
  print -r -- "FAIL: tovi my<TAB>dep<TAB> ran:"$'\n'"$output"
  failures=$((failures + 1))
fi

zpty -w shell exit
if ((failures)); then
  print "zsh completion: $failures checks failed"
  exit 1
fi
print "zsh completion: all checks passed"
