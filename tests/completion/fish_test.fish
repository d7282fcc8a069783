#!/usr/bin/env fish
# Runs the fish completion in fish against a tovi binary and checks what it
# offers, through complete -C (fish's completions for a command line).
#   fish tests/completion/fish_test.fish COMPLETION_FILE TOVI
# Exit status 0 when every check passed.
set completion (realpath $argv[1])
set tovi (realpath $argv[2])
set dir (mktemp -d)
function cleanup --on-event fish_exit
    rm -rf $dir
end
mkdir $dir/bin $dir/work
ln -s $tovi $dir/bin/tovi
set -gx PATH $dir/bin $PATH
source $completion
cd $dir/work

printf '%s\n' 'task one' '    print ran one' 'task deploy site' \
    '    print ran deploy site' 'task build  # two blanks end the name' \
    '    print ran build' 'task two' >'my tasks.txt'
printf '%s\n' 'task fine' 'task $(UNDEFINED)' >broken.txt
# Names that JSON escapes, and, after the first task, a word that starts
# with '-' is an option and one that holds a '=' a definition.
printf 'task a"b\\\\c\vv\ntask -x\ntask y=z\n' >odd.txt
mkfifo pipe
# Loading it waits for a writer to the pipe that never comes.
printf '%s\n' 'task before' 'include pipe' 'task after' >includes-pipe.txt

set failures 0
# check TYPED EXPECTED...: the offers for the line "tovi TYPED", each as the
# whole word it would make, in any order.
function check -a typed
    set -l expected (printf '%s\n' $argv[2..-1] | sort)
    set -l actual (complete -C "tovi $typed" | string replace -r '\t.*' '' |
        sort)
    if test "$actual" != "$expected"
        printf 'FAIL: tovi %s\n--- expected\n' $typed
        printf '<%s>\n' $expected
        echo '--- actual'
        printf '<%s>\n' $actual
        set failures (math $failures + 1)
    end
end

# The task file: file names.
check '' broken.txt includes-pipe.txt 'my tasks.txt' odd.txt pipe
check my 'my tasks.txt'
check "'my" 'my tasks.txt'
# The options before the file, in any order, each once: --help and
# --version only first, --json only with --list.
check -- --check --dry-run --fmt --help --json --list --version
check --v --version
check --c --check
check --d --dry-run
check --l --list
check '--help '
check '--list --' --json
check '--json --' --list
check '--list --json --'
check '--dry-run --'
# After --fmt: --check right after it, and only then.
check '--fmt --c' --check
check '--fmt --check --'
# After --check or --list, the file, and then nothing.
check '--check my' 'my tasks.txt'
check '--check my\ tasks.txt '
check '--json --list my' 'my tasks.txt'
check '--list my\ tasks.txt '
# After --dry-run, the file and the tasks as for a run (no option).
check '--dry-run my' 'my tasks.txt'
check '--dry-run my\ tasks.txt ' 'build  ' 'deploy site' one two
check "--dry-run 'my tasks.txt' d" 'deploy site'
check '--dry-run broken.txt '
check '--dry-run my\ tasks.txt one t' two
# The task: the names the file defines, whole.
check 'my\ tasks.txt ' 'build  ' 'deploy site' one two
check 'my\ tasks.txt d' 'deploy site'
check "'my tasks.txt' b" 'build  '
check '"my tasks.txt" "de' 'deploy site'
# More tasks after the first, among definitions; after the first, none
# that starts with '-' or holds a '='; names as JSON escaped them.
check 'my\ tasks.txt one CC=cc ' 'build  ' 'deploy site' one two
check 'odd.txt ' (printf 'a"b\\\\c\vv') -x y=z
check 'odd.txt -x ' (printf 'a"b\\\\c\vv')
# Nothing when the file cannot be loaded or is no regular file.
check 'broken.txt '
check 'missing.txt '
check 'pipe '
# Nor when loading the file does not end: the completion gives up after
# about 2 s.
set started (date +%s%N)
check 'includes-pipe.txt '
set took (math "round(($(date +%s%N) - $started) / 1000000)")
if test $took -gt 8000
    echo "FAIL: a file that includes a pipe took $took ms"
    set failures (math $failures + 1)
end

# Each offer, inserted as fish inserts it, runs the task it names.
set ran (for offer in (complete -C "tovi my\ tasks.txt " | string replace -r '\t.*' '')
    eval tovi (string escape -- 'my tasks.txt' $offer)
end | sort)
if test "$ran" != "ran build ran deploy site ran one"
    echo 'FAIL: the offers for "tovi my\\ tasks.txt " ran:'
    printf '%s\n' $ran
    set failures (math $failures + 1)
end

if test $failures -gt 0
    echo "fish completion: $failures checks failed"
    exit 1
end
echo "fish completion: all checks passed"
