-- Starts tovi-lsp for the buffer (see lua/tovi/lsp.lua), unless
-- vim.g.tovi_lsp is false, and offers :ToviRun [TASK] and :ToviDryRun [TASK]
-- (lua/tovi/run.lua), which run TASK, or the task under the cursor, in a
-- terminal buffer. Highlighting and :make come from the Vim runtime files,
-- editors/vim.
-- Loaded first: it gives the run lenses' commands to Neovim's client.
local run = require('tovi.run')
require('tovi.lsp').start(0)
for name, dry_run in pairs({ ToviRun = false, ToviDryRun = true }) do
  vim.api.nvim_buf_create_user_command(0, name, function(command)
    run.command(command.args, dry_run)
  end, { nargs = '?' })
end
