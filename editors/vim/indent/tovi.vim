" Vim indent file
" Language:	tovi task file (*.tovi)
"
" Indentation decides what a task's body holds, so reindenting never moves
" a line across the margin where that would change what it means: a line at
" the margin stays there (it ends a body or stands outside one) and an
" indented line stays indented. Task headers and include lines are the
" exception: they mean the same indented or not (a header starts a task, an
" include ends the body it stands in), and belong at the margin, where
" typing the keyword at the start of a line takes it. A new line under a
" task header, or in a body, takes the body's indentation; one after a line
" that ended the body starts at the margin. How much a body is indented, and
" with spaces or TABs, the file type takes from the file (ftplugin).

if exists('b:did_indent')
  finish
endif
let b:did_indent = 1

setlocal indentexpr=GetToviIndent(v:lnum)
" New lines, an explicit CTRL-F, and "task" or "include" typed at the start
" of a line, which take it to the margin. Typing a '#' or a body command
" there must not move it.
setlocal indentkeys=o,O,!^F,=task,=include
let b:undo_indent = 'setlocal indentexpr< indentkeys<'

if exists('*GetToviIndent')
  finish
endif

let s:cpo_save = &cpo
set cpo&vim

" The blanks that the loader skips before a keyword: space, TAB, VT, FF, CR.
let s:header = '^[ \t\x0b\x0c\r]*task'
let s:indented_include = '^[ \t][ \t\x0b\x0c\r]*include'
let s:indented_header = '^[ \t][ \t\x0b\x0c\r]*\%(task\|include\)'
" Empty lines and comment lines keep a body open; a '#' after a backslash
" is text.
let s:open = '^[ \t]*\%(#.*\)\=$'

" The nearest line above lnum that is neither empty nor a comment, or 0.
function! s:PrevLine(lnum) abort
  let lnum = a:lnum - 1
  while lnum > 0 && getline(lnum) =~# s:open
    let lnum -= 1
  endwhile
  return lnum
endfunction

" The same below lnum, or 0.
function! s:NextLine(lnum) abort
  let last = line('$')
  let lnum = a:lnum + 1
  while lnum <= last && getline(lnum) =~# s:open
    let lnum += 1
  endwhile
  return lnum <= last ? lnum : 0
endfunction

" Whether the indented line lnum is in a task body: the nearest task header,
" line at the margin or indented include line at or above it says.
function! s:InBody(lnum) abort
  let lnum = a:lnum
  while lnum > 0
    let text = getline(lnum)
    if text =~# s:header
      return 1
    elseif text =~# s:indented_include || (text =~# '^[^ \t]' && text !~# s:open)
      return 0
    endif
    let lnum = s:PrevLine(lnum)
  endwhile
  return 0
endfunction

function! GetToviIndent(lnum) abort
  let text = getline(a:lnum)
  if text =~# '^[^ \t]' || text =~# s:indented_header
    return 0
  endif
  " An indented line that belongs to no body keeps what it has (-1): taking
  " it to the margin would change what it means.
  let outside = text =~# '^[ \t]\+\S' ? -1 : 0
  let prev = s:PrevLine(a:lnum)
  if prev == 0
    return outside
  endif
  let above = getline(prev)
  if above =~# s:header
    " A line opened between a header and the body under it takes that
    " body's indentation.
    let next = text =~# '\S' ? 0 : s:NextLine(a:lnum)
    if next > 0 && getline(next) =~# '^[ \t]' && getline(next) !~# s:indented_header
      return indent(next)
    endif
    return indent(prev) + shiftwidth()
  elseif above =~# '^[^ \t]' || above =~# s:indented_include || !s:InBody(prev)
    " An include line ends the body it stands in: the included file's lines
    " come next.
    return outside
  endif
  return indent(prev)
endfunction

let &cpo = s:cpo_save
unlet s:cpo_save
