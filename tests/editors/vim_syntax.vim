" The Vim runtime files on the annotated samples, run by vim_test.sh: each
" sample opens as filetype tovi, and every assertion line in it holds for the
" highlight group that the syntax gives each column it points at.
"
" The samples are written for vscode-tmgrammar-test: an assertion line is
" "#", then carets under the columns of the nearest line above that is not
" an assertion ("# <--" for the first columns), then the scopes that those
" columns must have and, after " - ", those they must not. Each scope stands
" for the standard highlight group below, the one that the syntax group at
" that column links to; Vim leaves the '=' of a definition unmarked.

let s:groups = [
      \ ['comment.line.number-sign', 'Comment'],
      \ ['constant.character.escape', 'SpecialChar'],
      \ ['variable.other', 'Identifier'],
      \ ['entity.name.function', 'Function'],
      \ ['keyword.other.task', 'Statement'],
      \ ['keyword.other.include', 'Include'],
      \ ['keyword.control', 'Keyword'],
      \ ['keyword.operator', ''],
      \ ['string', 'String'],
      \ ['invalid.illegal', 'Error'],
      \ ]

let s:failures = []
function! s:Fail(message) abort
  call extend(s:failures, split(a:message, "\n"))
endfunction

" The highlight group of a scope. vscode-tmgrammar-test compares whole scope
" names, so a sample must give them whole: a shorter one would never fail
" there.
function! s:Group(scope, where) abort
  if a:scope !~# '\.tovi$'
    call s:Fail(a:where . ': "' . a:scope . '" is not a whole scope name')
  endif
  for [prefix, group] in s:groups
    if stridx(a:scope, prefix . '.') == 0
      return group
    endif
  endfor
  call s:Fail(a:where . ': no highlight group for "' . a:scope . '"')
  return ''
endfunction

" What the syntax shows at a line and a byte column (1-based): the group
" that the tovi syntax group there links to, whatever the colour scheme
" links that one to in turn.
function! s:Shown(lnum, col) abort
  let group = synIDattr(synID(a:lnum, a:col, 1), 'name')
  while group =~# '^tovi'
    let target = matchstr(execute('highlight ' . group), 'links to \zs\w\+')
    if empty(target)
      break
    endif
    let group = target
  endwhile
  return group
endfunction

function! s:CheckSample(path) abort
  execute 'edit' fnameescape(a:path)
  let name = fnamemodify(a:path, ':t')
  if &filetype !=# 'tovi'
    call s:Fail(name . ': filetype is "' . &filetype . '", not tovi')
    return 0
  endif
  let checked = 0
  let source = 0
  for lnum in range(2, line('$'))
    let text = getline(lnum)
    let arrow = matchlist(text, '^#\(\s*\)\(\^\+\)\(.*\)$')
    let left = matchlist(text, '^#\s*<\(\~*\)\(-\+\)\(.*\)$')
    if empty(arrow) && empty(left)
      let source = lnum
      continue
    endif
    if !empty(arrow)
      let first = 1 + len(arrow[1])
      let width = len(arrow[2])
      let rest = arrow[3]
    else
      let first = len(left[1])
      let width = len(left[2])
      let rest = left[3]
    endif
    let [wanted, unwanted] = (split(rest, '\s-\s', 1) + [''])[0 : 1]
    let where = name . ':' . lnum
    let want = ''
    for scope in split(wanted)
      let group = s:Group(scope, where)
      let want = empty(group) ? want : group
    endfor
    let avoid = filter(map(split(unwanted), 's:Group(v:val, where)'), '!empty(v:val)')
    for col in range(first + 1, first + width)
      let shown = s:Shown(source, col)
      let where = printf('%s:%d:%d: %s', name, source, col,
            \ string(getline(source)[col - 1]))
      if !empty(want) && shown !=# want
        call s:Fail(where . ' is "' . shown . '", not ' . want . ' (line ' . lnum . ')')
      endif
      if index(avoid, shown) >= 0
        call s:Fail(where . ' is ' . shown . ' (line ' . lnum . ')')
      endif
      let checked += 1
    endfor
  endfor
  if checked == 0
    call s:Fail(name . ': no assertion checked')
  endif
  return checked
endfunction

" Whether a line is in a body depends on the lines above it, which Vim does
" not read again when it shows the end of a long file first: check a last
" line before any other, with a header or a line at the margin far above it.
function! s:CheckSync(lines, want, what) abort
  enew!
  setfiletype tovi
  call setline(1, a:lines + repeat(['    print x'], 300))
  let shown = s:Shown(line('$'), 5)
  if shown !=# a:want
    call s:Fail('a command 300 lines ' . a:what . ' is "' . shown . '", not "' . a:want . '"')
  endif
endfunction

set runtimepath^=$TOVI_ROOT/editors/vim
filetype plugin on
syntax on

let s:total = 0
for s:path in glob($TOVI_ROOT . '/tests/editors/samples/*.tovi', 0, 1)
  let s:total += s:CheckSample(s:path)
endfor

" The file type plugin: comments and :make.
edit $TOVI_ROOT/tests/editors/samples/tasks.tovi
if &l:commentstring !=# '# %s' || &l:makeprg !~# '^tovi --check %'
  call s:Fail('ftplugin: commentstring "' . &l:commentstring . '", makeprg "' . &l:makeprg . '"')
endif

call s:CheckSync(['task t'], 'Keyword', 'below a header')
call s:CheckSync(['task t', '    print x', 'X = 1'], 'Error', 'below a line at the margin')
call s:CheckSync(['task t', '    include x.tovi'], 'Error', 'below an include line in a body')

call writefile(s:failures + [printf('vim syntax: %d columns checked, %d failures',
      \ s:total, len(s:failures))], $TOVI_TEST_LOG, 'a')
if empty(s:failures)
  qall!
endif
cquit!
