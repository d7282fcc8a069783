" Vim syntax file
" Language:	tovi task file (*.tovi)
"
" Marks what tovi's loader sees, line by line: comments, task headers and
" their names, include lines, the body commands of a task, NAME = VALUE
" definitions and $(NAME) references, and, as errors, the indented lines
" that belong to no task and so never run. Keywords are plain prefixes with no
" word boundary ("taskbuild" is the task "build", "printing" prints "ing").

if exists('b:current_syntax')
  finish
endif

let s:cpo_save = &cpo
set cpo&vim

" The blanks that the loader skips before a keyword or a name: space, TAB,
" VT, FF and CR. Only a space or a TAB indents a line.
let s:ws = '[ \t\x0b\x0c\r]'
" A character that starts no comment: anything but '#', or a '#' right after
" a backslash. Only that one character counts, so in "\\#" the '#' is text.
let s:text = '\%([^#]\|\\\@<=#\)'
" The same that is no blank either: where a name or a path starts and ends.
let s:solid = '\%([^ \t\x0b\x0c\r#]\|\\\@<=#\)'
" A definition's name ends at its first '='.
let s:name_text = '\%([^=#]\|\\\@<=#\)'
let s:name_solid = '\%([^ \t\x0b\x0c\r=#]\|\\\@<=#\)'
let s:commands = '\%(print\|call\|cmd\|exit\)'

function! s:Match(group, pattern, ...) abort
  execute 'syntax match' a:group '/' . escape(a:pattern, '/') . '/' join(a:000)
endfunction

" A '#' that no backslash escapes starts the comment, also inside quotes; at
" the start of a line nothing can escape it.
syntax match toviComment /\\\@<!#.*/ contains=@Spell
syntax match toviEscape /\\#/
call s:Match('toviReference', '\$(\%([^)#]\|\\\@<=#\)*)', 'contains=toviEscape')

" The name is the rest of the header line up to its comment, trailing blanks
" included. Inside a body the header line is matched by toviTask; the first
" header of a body is the start of the toviBody region.
call s:Match('toviTaskName', '\%(^' . s:ws . '*task' . s:ws . '*\)\@<=' . s:solid . s:text . '*',
      \ 'contained contains=toviReference,toviEscape')
call s:Match('toviTask', '^' . s:ws . '*\zstask', 'contained')

call s:Match('toviInclude', '^' . s:ws . '*\zsinclude')
" The path is trimmed at both ends.
call s:Match('toviIncludePath', '\%(^' . s:ws . '*include' . s:ws . '*\)\@<='
      \ . s:solid . '\%(' . s:text . '*' . s:solid . '\)\=', 'contains=toviReference,toviEscape')

" NAME = VALUE: the name is the text before the first '=', trimmed; a task
" header or an include line holding '=' defines nothing.
function! s:Definition(group, not_before, ...) abort
  call s:Match(a:group, '^' . s:ws . '*\%(task\|include\)\@!' . a:not_before
        \ . '\zs' . s:name_solid . '\%(' . s:name_text . '*' . s:name_solid . '\)\='
        \ . '\ze' . s:ws . '*=', 'contains=toviReference,toviEscape', join(a:000))
endfunction
call s:Definition('toviDefinition', '')
" In a body, a command followed by a blank is a command line, '=' and all.
call s:Definition('toviBodyDefinition', '\%(' . s:commands . '[ \t]\)\@!', 'contained')

" A body command: in a body only, so after a space or a TAB. A line holding
" an '=' that no blank after the command claims is a definition instead
" ("printer = hp").
call s:Match('toviCommand', '^[ \t]' . s:ws . '*\zs' . s:commands
      \ . '\ze\%([ \t]\|\%([^=#]\|\\\@<=#\)*\%(\\\@<!#\|$\)\)', 'contained')

" A task header starts a body, which goes on over indented, empty and
" comment lines up to the first line that starts with anything else, or up
" to an include line: the included file's lines come next, and the body does
" not go on after them (unless that file itself ends inside a body, which
" the syntax cannot see). The region begins at the keyword so that its end
" is looked for from the next line on.
execute 'syntax region toviBody matchgroup=toviTask start=/^' . s:ws . '*\zstask/'
      \ 'end=/^\ze\%([^ \t#]\|[ \t]' . s:ws . '*include\)/'
      \ 'contains=toviComment,toviEscape,toviReference,toviTask,toviTaskName,'
      \ . 'toviInclude,toviIncludePath,toviCommand,toviBodyDefinition'

" An indented line in no task never runs: one before the first header, or
" after a line that ended a body. Task headers, include lines and
" definitions do their work wherever they stand, and a line that starts
" with a reference may expand to any of them. A command line holding '='
" ("cmd make CC=clang") defines a variable there, which is not what it was
" written for.
call s:Match('toviNoTask', '^[ \t]' . s:ws . '*\%(task\|include\|\$(\)\@!'
      \ . '\%(' . s:commands . '[ \t]\|\%(' . s:name_text . '*=\)\@!\)\@='
      \ . '\zs' . s:solid . s:text . '*', 'contains=toviReference,toviEscape')

" Whether a line is in a body depends on the lines above it: look back for
" the nearest header, line at the margin or indented include line.
execute 'syntax sync match toviSyncBody grouphere toviBody /^' . s:ws . '*task/'
execute 'syntax sync match toviSyncTop groupthere NONE /^\%(' . s:ws . '*task\)\@![^ \t#]/'
execute 'syntax sync match toviSyncInclude groupthere NONE /^[ \t]' . s:ws . '*include/'
syntax sync maxlines=500

highlight default link toviComment Comment
highlight default link toviEscape SpecialChar
highlight default link toviReference Identifier
highlight default link toviTask Statement
highlight default link toviTaskName Function
highlight default link toviInclude Include
highlight default link toviIncludePath String
highlight default link toviDefinition Identifier
highlight default link toviBodyDefinition Identifier
highlight default link toviCommand Keyword
highlight default link toviNoTask Error

delfunction s:Match
delfunction s:Definition
let b:current_syntax = 'tovi'

let &cpo = s:cpo_save
unlet s:cpo_save
