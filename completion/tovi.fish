# fish completion for tovi: the options go before the task file, in any
# order; where the file goes, file names complete, and the options that can
# still be given. After the file of a run (or a dry run) every word
# completes the names of the tasks the file defines, as tovi --list --json
# describes them; after the file of --check or --list nothing does, and after --fmt
# files do.
# Installed in share/fish/vendor_completions.d.

# Reads the words before the cursor, their quoting undone: the options
# before the file (__tovi_given), the file's index (__tovi_at, past the
# words when the file is still to come), and whether the command runs
# tasks (__tovi_runs). --help and --version stand only first, and nothing
# follows them (__tovi_at 0).
function __tovi_read
    set -g __tovi_words (commandline -opc)
    set -g __tovi_given
    set -g __tovi_runs 1
    # tovi --fmt [--check] FILE...: every word is a file (__tovi_fmt 1).
    set -g __tovi_fmt 0
    if test (count $__tovi_words) -ge 2; and test "$__tovi_words[2]" = --fmt
        set __tovi_fmt 1
        set __tovi_runs 0
        set __tovi_given --fmt
        set -g __tovi_at (math (count $__tovi_words) + 1)
        return
    end
    set -l at 2
    while test $at -le (count $__tovi_words)
        switch $__tovi_words[$at]
            case --dry-run --json
            case --list --check
                set __tovi_runs 0
            case --help --version
                if test $at = 2
                    set at 0
                end
                break
            case '*'
                break
        end
        set -a __tovi_given $__tovi_words[$at]
        set at (math $at + 1)
    end
    set -g __tovi_at $at
end

# Whether the file goes where the cursor is.
function __tovi_file_goes_here
    __tovi_read
    test $__tovi_at -gt (count $__tovi_words)
end

# Whether option can still be given where the cursor is: any option as the
# first word; later --json after --list, --list after --json, once.
function __tovi_option_fits -a option
    __tovi_file_goes_here; or return
    if test $__tovi_fmt = 1
        # --check, right after --fmt.
        test $option = --check -a (count $__tovi_words) = 2
        return
    end
    set -q __tovi_given[1]; or return 0
    contains -- $option $__tovi_given; and return 1
    switch $option
        case --json
            contains -- --list $__tovi_given
        case --list
            contains -- --json $__tovi_given
        case '*'
            return 1
    end
end

# The JSON string at the start of text, its quotes and escapes undone. tovi
# writes a control character as \b, \t, \n, \f, \r or \u00XX.
function __tovi_json_string -a text
    # Most names hold no quote or backslash.
    if string match -qr '^"[^"\\\\]*"' -- $text
        string replace -r '^"([^"\\\\]*)".*' '$1' -- $text
        return
    end
    set -l name ''
    set -l i 2
    set -l length (string length -- $text)
    while test $i -le $length
        set -l c (string sub -s $i -l 1 -- $text)
        if test "$c" = '"'
            break
        else if test "$c" = '\\'
            set i (math $i + 1)
            set c (string sub -s $i -l 1 -- $text)
            switch $c
                case b
                    set c \b
                case t
                    set c \t
                case n
                    set c \n
                case f
                    set c \f
                case r
                    set c \r
                case u
                    set c (printf \\x(string sub -s (math $i + 3) -l 2 -- $text))
                    set i (math $i + 4)
            end
        end
        set name "$name$c"
        set i (math $i + 1)
    end
    printf '%s\n' $name
end

# The tasks of the file, where a run's task goes.
function __tovi_tasks
    __tovi_read
    test $__tovi_at -gt 0 -a $__tovi_at -le (count $__tovi_words); or return
    test $__tovi_runs = 1; or return
    # After a run's first task, a word that starts with '-' is an option in
    # the wrong place and one that holds a '=' a definition: no task
    # offered there starts so or holds one.
    set -l later (math (count $__tovi_words) - $__tovi_at)
    set -l file $__tovi_words[$__tovi_at]
    string match -q -- '~/*' $file; and set file $HOME(string sub -s 2 -- $file)
    # Only a regular file: a pipe or a device would keep tovi reading.
    test -f "$file" -a -r "$file"; or return
    # A file it includes may do the same (an include of a pipe or of
    # /dev/tty): timeout ends tovi after 2 s, and nothing is offered. It
    # also starts tovi in a process group of its own, so that a read of the
    # terminal stops tovi rather than taking the keys typed. Without
    # timeout no task is offered.
    command -q timeout; or return
    # Each task that a run finds is a line of its own, in the "tasks"
    # array, that starts with its name; a file that fails to load
    # describes none.
    set -l listing 0
    for line in (timeout 2 $__tovi_words[1] --list --json $file </dev/null 2>/dev/null)
        switch $line
            case '  "tasks": ['
                set listing 1
            case '  ]*'
                set listing 0
            case '    {"name": "*'
                test $listing = 1; or continue
                set -l name (__tovi_json_string (string sub -s 14 -- $line))
                if test $later -gt 0
                    string match -q -- '-*' $name; and continue
                    string match -q -- '*=*' $name; and continue
                end
                printf '%s\n' $name
        end
    end
end

complete -c tovi -f
complete -c tovi -n __tovi_file_goes_here -F
complete -c tovi -n '__tovi_option_fits --check' -l check -d 'Check a task file and print warnings'
complete -c tovi -n '__tovi_option_fits --fmt' -l fmt -d 'Rewrite task files in their layout'
complete -c tovi -n '__tovi_option_fits --dry-run' -l dry-run -d 'Print what a run would, running no command'
complete -c tovi -n '__tovi_option_fits --list' -l list -d 'List the tasks with their descriptions'
complete -c tovi -n '__tovi_option_fits --json' -l json -d 'With --list: describe the tasks as JSON'
complete -c tovi -n '__tovi_option_fits --help' -l help -d 'Print the usage and a summary'
complete -c tovi -n '__tovi_option_fits --version' -l version -d 'Print the version'
complete -c tovi -a '(__tovi_tasks)'
