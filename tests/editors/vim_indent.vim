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

" Vim's own defaults stand (-u NONE: a TAB for each level of 8 columns):
" the file type takes the body indentation from the file it opens.
" Each case: the file's lines, then 'expandtab' and 'shiftwidth' as set.
let s:settings = [
      \ [[], 1, 4, 'a new file'],
      \ [['# tasks', 'CC = cc', 'task build'], 1, 4, 'a file with no body'],
      \ [['task build', '    print a'], 1, 4, 'four spaces'],
      \ [['X = 1', 'task build', '', '  # a comment', '# another', '  print a',
      \   'task test', '    print b'], 1, 2, 'the first body, after comments'],
      \ [['task empty', 'Y = 2', 'task build', '   print a'], 1, 3,
      \  'the first header with a body'],
      \ [['task build', "\tprint a"], 0, 0, 'a TAB (one level, as tabstop shows it)'],
      \ [['task build', "\t  print a"], 0, 10, 'a TAB and spaces'],
      \ ]
for [s:lines, s:et, s:sw, s:what] in s:settings
  enew!
  call setline(1, s:lines)
  setfiletype tovi
  if [&l:expandtab, &l:shiftwidth] != [s:et, s:sw]
    call s:Fail(printf('settings for %s: expandtab %d shiftwidth %d, not %d %d',
          \ s:what, &l:expandtab, &l:shiftwidth, s:et, s:sw))
  endif
endfor

" A new line opened with "o" below line `below` of `lines` starts with
" `want` (the indentation that Vim inserts, as typed).
let s:cases = [
      \ [['task build'], 1, '    ', 'under a header, in a file with no body'],
      \ [['  task build'], 1, '      ', 'under an indented header'],
      \ [['task build', '    print a'], 2, '    ', 'in a body'],
      \ [['task build', "\tprint a"], 2, "\t", 'in a body indented with a TAB'],
      \ [['task build', "\tprint a", 'task test'], 3, "\t",
      \  'under a header, in a file indented with TABs'],
      \ [['task build', '  print a', 'task test'], 3, '  ',
      \  'under a header, in a file indented by two spaces'],
      \ [['task build', '    print a', 'task test', '  print b'], 3, '  ',
      \  'on a header, above its body'],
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
  call setline(1, s:lines)
  setfiletype tovi
  " The "x" keeps the indentation that Vim takes away from an empty line.
  execute 'normal! ' . s:below . "Gox\<Esc>"
  let s:got = matchstr(getline(s:below + 1), '^[ \t]*')
  if s:got !=# s:want
    call s:Fail(printf('new line %s: %s, not %s', s:what, string(s:got), string(s:want)))
  endif
endfor

" Typed in insert mode: "task" and "include" at the start of a line take it
" to the margin, and the line after a header typed so starts its body;
" nothing else typed there moves a line.
let s:typed = [
      \ [['task build', '    print a'], "2Gotask test\<CR>print t",
      \  ['task build', '    print a', 'task test', '    print t'], 'task'],
      \ [['task build', "\tprint a"], "2Gotask test\<CR>print t",
      \  ['task build', "\tprint a", 'task test', "\tprint t"], 'task, in a file of TABs'],
      \ [['task build', '    print a'], "2Goinclude lib.tovi\<CR>X = 1",
      \  ['task build', '    print a', 'include lib.tovi', 'X = 1'], 'include'],
      \ [['task build', '    print a'], "2Go# task x\<CR>print task",
      \  ['task build', '    print a', '    # task x', '    print task'],
      \  'a comment and a command that hold "task"'],
      \ ]
for [s:lines, s:keys, s:want, s:what] in s:typed
  enew!
  call setline(1, s:lines)
  setfiletype tovi
  execute 'normal! ' . s:keys . "\<Esc>"
  if getline(1, '$') != s:want
    call s:Fail("typing " . s:what . " gave\n  " . join(map(getline(1, '$'), 'string(v:val)'), "\n  "))
  endif
endfor

" gg=G gives each body the file's indentation, in the file's blanks, and
" moves no line across the margin but headers and include lines, which go
" to it.
let s:reindents = [
      \ [[
      \   '  print before any task',
      \   'task build',
      \   '    print a',
      \   '        print b',
      \   '  # a comment',
      \   '',
      \   "\tcmd make",
      \   'X = 1',
      \   '      print in no task',
      \   'task test',
      \   '  call build',
      \   '      exit 1',
      \   '  include lib.tovi',
      \   '   print after the include',
      \   '  task indented',
      \   '  print c',
      \ ], [
      \   '  print before any task',
      \   'task build',
      \   '    print a',
      \   '    print b',
      \   '    # a comment',
      \   '',
      \   '    cmd make',
      \   'X = 1',
      \   '      print in no task',
      \   'task test',
      \   '    call build',
      \   '    exit 1',
      \   'include lib.tovi',
      \   '   print after the include',
      \   'task indented',
      \   '    print c',
      \ ], 'a file of four spaces, some lines astray'],
      \ [[
      \   'task build',
      \   '    print a',
      \   '    cmd make',
      \   'task test',
      \   '    call build',
      \ ], [], 'a file of four spaces, as it stands'],
      \ [[
      \   'task build',
      \   "\tprint a",
      \   "\tcmd make",
      \   'task test',
      \   '  call build',
      \   "\tprint done",
      \ ], [
      \   'task build',
      \   "\tprint a",
      \   "\tcmd make",
      \   'task test',
      \   "\tcall build",
      \   "\tprint done",
      \ ], 'a file of TABs'],
      \ ]
for [s:before, s:after, s:what] in s:reindents
  enew!
  call setline(1, s:before)
  setfiletype tovi
  normal! gg=G
  if getline(1, '$') != (empty(s:after) ? s:before : s:after)
    call s:Fail("gg=G in " . s:what . " gave\n  " . join(map(getline(1, '$'), 'string(v:val)'), "\n  "))
  endif
endfor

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

call writefile(s:failures + [printf('vim indent: %d file settings, %d new lines, %d typed, %d reindents and includes checked, %d failures',
      \ len(s:settings), len(s:cases), len(s:typed), len(s:reindents), len(s:failures))], $TOVI_TEST_LOG, 'a')
if empty(s:failures)
  qall!
endif
cquit!
