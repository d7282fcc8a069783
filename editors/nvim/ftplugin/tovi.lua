-- Starts tovi-lsp for the buffer (see lua/tovi/lsp.lua), unless
-- vim.g.tovi_lsp is false. Highlighting and :make come from the Vim runtime
-- files, editors/vim.
require('tovi.lsp').start(0)
