" Vim filetype plugin
" Language:	tovi task file (*.tovi)

if exists('b:did_ftplugin')
  finish
endif
let b:did_ftplugin = 1

" A '#' comments out the rest of its line; there are no block comments.
setlocal comments=:# commentstring=#\ %s
" :make checks the file with tovi --check.
compiler tovi

" An include line names its file from the working directory, as a run opens
" it, not from the folder of the file that includes it: :checkpath, [i and
" [I look there. The path is the rest of the line up to its comment, blanks
" inside it kept.
let &l:include = '^[ \t\x0b\x0c\r]*include[ \t\x0b\x0c\r]*\zs.\{-1,}'
      \ . '\ze[ \t\x0b\x0c\r]*\%(\\\@<!#\|$\)'
setlocal path=,,

" Bodies are indented as the file indents them: the blanks of its first body
" line, or four spaces in a file that has no body yet; with spaces unless
" those blanks hold a TAB. Vim's own defaults (a TAB for each level of 8
" columns) would start a new body with a TAB in a file of spaces, and make
" '=' turn each body into TABs.
function! s:FirstBodyIndent() abort
  " A task header, then any empty and comment lines, which keep a body open,
  " then the first line with text: an indented one is the first body line.
  let view = winsaveview()
  call cursor(1, 1)
  let lnum = search('^[ \t\x0b\x0c\r]*task.*\n\%([ \t]*\%(#.*\)\=\n\)*'
        \ . '\zs[ \t]\+[^ \t#]', 'cnW', 0, 200)
  call winrestview(view)
  return lnum > 0 ? matchstr(getline(lnum), '^[ \t]*') : ''
endfunction
let s:indent = s:FirstBodyIndent()
if s:indent =~# '\t'
  " A lone TAB is one level whatever 'tabstop' shows it as.
  setlocal noexpandtab
  let &l:shiftwidth = s:indent ==# "\t" ? 0 : strdisplaywidth(s:indent)
else
  setlocal expandtab
  let &l:shiftwidth = s:indent ==# '' ? 4 : len(s:indent)
endif
unlet s:indent

let b:undo_ftplugin = 'setlocal comments< commentstring< makeprg< errorformat<'
      \ . ' include< path< expandtab< shiftwidth<'
