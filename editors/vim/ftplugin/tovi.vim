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

let b:undo_ftplugin = 'setlocal comments< commentstring< makeprg< errorformat<'
      \ . ' include< path<'
