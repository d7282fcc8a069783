# fish completion for tovi: the first argument completes file names and the
# options, the second the names of the tasks that file defines, as tovi
# itself lists them, or after --check a file name. After --dry-run the file
# and the task complete as for a run. Installed in
# share/fish/vendor_completions.d.

# The tasks of the file named by the run's first argument.
function __tovi_tasks
    # The words before the cursor, their quoting undone.
    set -l words (commandline -opc)
    set -l file $words[2]
    if test "$file" = --dry-run
        set file $words[3]
    else if contains -- $file --check --help --version
        return
    end
    string match -q -- '~/*' $file; and set file $HOME(string sub -s 2 -- $file)
    # Only a regular file: a pipe or a device would keep tovi reading.
    test -f "$file" -a -r "$file"; or return
    # A file it includes may do the same (an include of a pipe or of
    # /dev/tty): timeout ends tovi after 2 s, and nothing is offered. It
    # also starts tovi in a process group of its own, so that a read of the
    # terminal stops tovi rather than taking the keys typed. Without
    # timeout no task is offered.
    command -q timeout; or return
    # Without a task tovi lists the tasks of the file after "Tasks:", one
    # "  - NAME" line each; a file that fails to load lists nothing. A name
    # may hold blanks or end in them: only the line break ends it.
    set -l listing 0
    for line in (timeout 2 $words[1] $file </dev/null 2>/dev/null)
        if test $listing = 1
            string sub -s 5 -- $line
        else if test "$line" = Tasks:
            set listing 1
        end
    end
end

function __tovi_argument_is -a number
    test (count (commandline -opc)) -eq $number
end

# Whether the argument being typed is a run's number-th: --dry-run FILE TASK
# completes as FILE TASK.
function __tovi_run_argument_is -a number
    set -l words (commandline -opc)
    if test (count $words) -gt 1 -a "$words[2]" = --dry-run
        set number (math $number + 1)
    end
    test (count $words) -eq $number
end

# --check FILE checks FILE.
function __tovi_checks
    set -l words (commandline -opc)
    test (count $words) -eq 2 -a "$words[2]" = --check
end

complete -c tovi -f
complete -c tovi -n '__tovi_run_argument_is 1' -F
complete -c tovi -n '__tovi_argument_is 1' -l check -d 'Check a task file and print warnings'
complete -c tovi -n '__tovi_argument_is 1' -l dry-run -d 'Print what a run would, running no command'
complete -c tovi -n '__tovi_argument_is 1' -l help -d 'Print the usage and a summary'
complete -c tovi -n '__tovi_argument_is 1' -l version -d 'Print the version'
complete -c tovi -n '__tovi_run_argument_is 2' -a '(__tovi_tasks)'
complete -c tovi -n __tovi_checks -F
