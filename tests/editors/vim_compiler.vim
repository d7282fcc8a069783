" The compiler file, run by vim_test.sh: its errorformat reads each line of
" check-report.txt into the quickfix entry that check-report.tsv gives
" (file, line, severity, message), and :make in a tovi buffer runs
" "tovi --check FILE" with the file name as one argument and fills the list.

let s:failures = []
function! s:Fail(message) abort
  call extend(s:failures, split(a:message, "\n"))
endfunction

" Vim takes a type letter in either case.
let s:types = {'e': 'error', 'w': 'warning'}

" An entry as [file, line, severity, message], as check-report.tsv has it.
function! s:Entry(item) abort
  return [bufname(a:item.bufnr), string(a:item.lnum),
        \ get(s:types, tolower(a:item.type), 'type "' . a:item.type . '"'), a:item.text]
endfunction

set runtimepath^=$TOVI_ROOT/editors/vim
filetype plugin on

" :cgetexpr reads with the global value: "compiler!" sets that one.
compiler! tovi
let s:lines = readfile($TOVI_ROOT . '/tests/editors/check-report.txt')
" Quickfix keeps a warning's id in its text, as tovi prints it.
let s:expected = map(readfile($TOVI_ROOT . '/tests/editors/check-report.tsv'),
      \ 'split(v:val, "\t", 1)')
call map(s:expected, 'v:val[0:2] + [v:val[3] . (v:val[4] == "" ? "" : " [" . v:val[4] . "]")]')
cgetexpr s:lines
let s:items = getqflist()
if len(s:items) != len(s:expected)
  call s:Fail(printf('%d quickfix entries for %d lines', len(s:items), len(s:expected)))
endif
for s:i in range(min([len(s:items), len(s:expected)]))
  let s:got = s:Entry(s:items[s:i])
  if !s:items[s:i].valid || s:got != s:expected[s:i]
    call s:Fail(printf("%s\n    read as %s, not %s", s:lines[s:i],
          \ string(s:got), string(s:expected[s:i])))
  endif
endfor

" :make as a user runs it: the file type plugin's buffer-local settings, a
" file name with a blank, and the tovi found on PATH (vim_test.sh puts tovi
" there, or a stand-in that reports the same warning).
execute 'edit' fnameescape($TOVI_TEST_DIR . '/my tasks.tovi')
set shellpipe=>%s\ 2>&1
silent make!
let s:items = getqflist()
let s:want = [fnamemodify($TOVI_TEST_DIR . '/my tasks.tovi', ':p'), 2, 'w',
      \ "'make x' is none of print, call, cmd and exit: it is skipped when task 't' runs [no-command]"]
let s:got = empty(s:items) ? [] : [fnamemodify(bufname(s:items[0].bufnr), ':p'),
      \ s:items[0].lnum, s:items[0].type, s:items[0].text]
if len(s:items) != 1 || s:got != s:want
  call s:Fail(':make filled the list with ' . string(map(s:items, 's:Entry(v:val)'))
        \ . ', not ' . string(s:want))
endif

call writefile(s:failures + [printf('vim compiler: %d report lines and :make checked, %d failures',
      \ len(s:lines), len(s:failures))], $TOVI_TEST_LOG, 'a')
if empty(s:failures)
  qall!
endif
cquit!
