" Vim compiler file
" Compiler:	tovi --check, which reports the findings in task files
"
" Each finding is one line, in load order:
"     PATH:LINE: error: MESSAGE
"     PATH:LINE: warning: MESSAGE
"     PATH: error: MESSAGE          (a file that cannot be opened or read)
" PATH is as given on the command line or in an include line and may hold
" ':' and blanks, so the file name is matched up to the first ":LINE: "
" followed by a severity.

if exists('current_compiler')
  finish
endif
let current_compiler = 'tovi'

if exists(':CompilerSet') != 2
  command -nargs=* CompilerSet setlocal <args>
endif

let s:cpo_save = &cpo
set cpo&vim

" :make passes % to the shell as it is; :S quotes a name with blanks.
CompilerSet makeprg=tovi\ --check\ %:S
CompilerSet errorformat=%f:%l:\ %trror:\ %m,%f:%l:\ %tarning:\ %m,%f:\ %trror:\ %m

let &cpo = s:cpo_save
unlet s:cpo_save
