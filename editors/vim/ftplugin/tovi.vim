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

let b:undo_ftplugin = 'setlocal comments< commentstring< makeprg< errorformat<'
