" The indent file and the include settings, run by vim_test.sh in a scratch
" folder that is also the working directory: where a new line starts, what
" reindenting a whole file does, and :checkpath and [i following include
" lines from the working directory.

let s:failures = []
function! s:Fail(message) abort
  call extend(s:failures, split(a:message, "\n"))
endfunction

set runtimepath^=$TOVI_ROOT/editors/vim
filetype plugin indent on

" A new line opened with "o" below line `below` of `lines` starts with
" `want` (the indentation that Vim inserts, as typed).
let s:cases = [
      \ [['task build'], 1, "\t", 'under a header'],
      \ [['  task build'], 1, "\t  ", 'under an indented header'],
      \ [['task build', '    print a'], 2, '    ', 'in a body'],
      \ [['task build', "\tprint a"], 2, "\t", 'in a body indented with a TAB'],
      \ [['task build', '  print a', '', '# note', '  # note'], 5, '  ',
      \  'after an empty and comment lines in a body'],
      \ [['task build', '    print a', 'X = 1'], 3, '', 'after a line that ended the body'],
      \ [['task build', '    print a', 'print oops'], 3, '',
      \  'after a command at the margin, which ended the body'],
      \ [['task build', '    print a', 'X = 1', '', '# note'], 5, '',
      \  'after comments below the end of a body'],
      \ [['task build', '    include lib.tovi'], 2, '', 'after an include line in a body'],
      \ [['task build', '    print a', 'X = 1', '    Y = 2'], 4, '',
      \  'after an indented line in no task'],
      \ [['# tasks', 'CC = cc'], 2, '', 'before any task'],
      \ [['task a', '    task b', '      print b'], 3, '      ', 'in a body under an indented header'],
      \ ]
for [s:lines, s:below, s:want, s:what] in s:cases
  enew!
  setfiletype tovi
  call setline(1, s:lines)
  " The "x" keeps the indentation that Vim takes away from an empty line.
  execute 'normal! ' . s:below . "Gox\<Esc>"
  let s:got = matchstr(getline(s:below + 1), '^[ \t]*')
  if s:got !=# s:want
    call s:Fail(printf('new line %s: %s, not %s', s:what, string(s:got), string(s:want)))
  endif
endfor

" gg=G gives each body its first line's indentation and moves no line
" across the margin.
enew!
setfiletype tovi
setlocal shiftwidth=4 expandtab
let s:before = [
      \ '  print before any task',
      \ 'task build',
      \ '        print a',
      \ '  # a comment',
      \ '',
      \ "\tcmd make",
      \ 'X = 1',
      \ '      print in no task',
      \ 'task test',
      \ '  call build',
      \ '      exit 1',
      \ '  include lib.tovi',
      \ '   print after the include',
      \ ]
let s:after = [
      \ '  print before any task',
      \ 'task build',
      \ '    print a',
      \ '    # a comment',
      \ '',
      \ '    cmd make',
      \ 'X = 1',
      \ '      print in no task',
      \ 'task test',
      \ '    call build',
      \ '    exit 1',
      \ '    include lib.tovi',
      \ '   print after the include',
      \ ]
call setline(1, s:before)
normal! gg=G
if getline(1, '$') != s:after
  call s:Fail("gg=G gave\n  " . join(map(getline(1, '$'), 'string(v:val)'), "\n  "))
endif

" Include paths start from the working directory: tasks/main.tovi includes
" sub/lib.tovi of the working directory, not tasks/sub/lib.tovi, which is
" there to be found by mistake.
call mkdir('tasks/sub', 'p')
call mkdir('sub', 'p')
call writefile(['CFLAGS = -O2'], 'sub/lib.tovi')
call writefile(['CFLAGS = -O0 # the wrong one'], 'tasks/sub/lib.tovi')
call writefile(['HOME_DIR = x'], 'my settings.tovi')
call writefile([
      \ 'include sub/lib.tovi   # compiler flags',
      \ 'include  my settings.tovi',
      \ 'include missing.tovi',
      \ 'task build',
      \ '    cmd cc $(CFLAGS) hello.c',
      \ '    print $(HOME_DIR)',
      \ ], 'tasks/main.tovi')
edit! tasks/main.tovi
let s:missing = split(execute('checkpath'), "\n")
let s:want = ['--- Included files not found in path ---', 'missing.tovi']
if s:missing != s:want
  call s:Fail(":checkpath said\n  " . join(s:missing, "\n  "))
endif
" [i shows the first line that holds the word under the cursor, going into
" each included file at its include line.
for [s:lnum, s:col, s:want] in [[5, 15, 'CFLAGS = -O2'], [6, 14, 'HOME_DIR = x']]
  call cursor(s:lnum, s:col)
  try
    let s:found = split(execute('normal! [i'), "\n")
  catch
    let s:found = [v:exception]
  endtry
  if empty(s:found) || s:found[-1] !~# '\V' . s:want . '\$'
    call s:Fail("[i on " . expand('<cword>') . " said\n  " . join(s:found, "\n  "))
  endif
endfor

call writefile(s:failures + [printf('vim indent: %d new lines, a reindent and includes checked, %d failures',
      \ len(s:cases), len(s:failures))], $TOVI_TEST_LOG, 'a')
if empty(s:failures)
  qall!
endif
cquit!
