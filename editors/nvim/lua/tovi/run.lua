-- tovi/run.lua: runs a task of a task file in a terminal buffer, as the
-- server's run lenses ask ("Run" and "Dry run" above each task header):
-- `tovi FILE TASK`, or `tovi --dry-run FILE TASK`, in the folder that the
-- file's include paths start from. :ToviRun [TASK] and :ToviDryRun [TASK]
-- (ftplugin/tovi.lua) run TASK, or the task under the cursor.
--
-- The tovi program is vim.g.tovi_lsp.tovi when set, else tovi on PATH.
local M = {}

local function program()
  local s = vim.g.tovi_lsp
  return (type(s) == 'table' and s.tovi) or 'tovi'
end

-- Runs a lens's task: argument is {file, task, folder} as the server sends
-- it. Returns the terminal's job id.
function M.run(argument, dry_run)
  local cmd = { program() }
  if dry_run then
    table.insert(cmd, '--dry-run')
  end
  table.insert(cmd, argument.file)
  table.insert(cmd, argument.task)
  vim.cmd('botright new')
  local options = {}
  if argument.folder and argument.folder ~= '' then
    options.cwd = argument.folder
  end
  return vim.fn.termopen(cmd, options)
end

-- The lenses' commands, which Neovim's code lens carries out.
vim.lsp.commands['tovi.run'] = function(command)
  M.run(command.arguments[1], false)
end
vim.lsp.commands['tovi.dryRun'] = function(command)
  M.run(command.arguments[1], true)
end

-- The "Run" lenses of the buffer, from its servers, as their arguments.
local function lenses(bufnr)
  local params = { textDocument = vim.lsp.util.make_text_document_params(bufnr) }
  local answers = vim.lsp.buf_request_sync(bufnr, 'textDocument/codeLens', params, 5000)
  local found = {}
  for _, answer in pairs(answers or {}) do
    for _, lens in ipairs(answer.result or {}) do
      if lens.command and lens.command.command == 'tovi.run' then
        table.insert(found, lens.command.arguments[1])
      end
    end
  end
  return found
end

-- :ToviRun and :ToviDryRun: the task named, or the one under the cursor.
function M.command(task, dry_run)
  local bufnr = vim.api.nvim_get_current_buf()
  local found = lenses(bufnr)
  local chosen
  if task and task ~= '' then
    -- A task of an included file has no lens here: it runs from the same
    -- file and folder as the others.
    for _, lens in ipairs(found) do
      if lens.task == task then
        chosen = lens
      end
    end
    if not chosen and found[1] then
      chosen = { file = found[1].file, folder = found[1].folder, task = task }
    end
    if not chosen then
      chosen = { file = vim.api.nvim_buf_get_name(bufnr), folder = vim.fn.getcwd(), task = task }
    end
  else
    local line = vim.api.nvim_win_get_cursor(0)[1] - 1
    for _, lens in ipairs(found) do
      if line >= lens.line and line <= lens.lastLine then
        chosen = lens
      end
    end
    if not chosen then
      vim.notify('tovi: the cursor is in no task', vim.log.levels.WARN)
      return nil
    end
  end
  return M.run(chosen, dry_run)
end

return M
