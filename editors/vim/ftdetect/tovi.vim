" tovi task files
autocmd BufNewFile,BufRead *.tovi setfiletype tovi
