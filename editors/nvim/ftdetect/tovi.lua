-- tovi task files
if vim.fn.has('nvim-0.8') == 1 then
  vim.filetype.add({ extension = { tovi = 'tovi' } })
else
  -- 0.7 reads vim.filetype.add only with g:do_filetype_lua set.
  vim.cmd('autocmd BufNewFile,BufRead *.tovi setfiletype tovi')
end
