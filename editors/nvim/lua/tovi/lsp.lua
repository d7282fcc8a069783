-- tovi/lsp.lua: starts tovi-lsp, the language server for tovi task files,
-- for each buffer of file type tovi (ftplugin/tovi.lua calls start), one
-- client for each root folder. Include paths in a task file start from the
-- working directory of the run, so the root is Neovim's current directory.
--
-- Settings, in vim.g.tovi_lsp (false: no server at all):
--   cmd                the server and its arguments (default {'tovi-lsp'},
--                      found on PATH)
--   root_dir           the root folder (default: the current directory)
--   working_directory  another folder for include paths, relative to the
--                      root folder when relative
local M = {}

-- Neovim 0.7 has no vim.lsp.start: its client ids by root folder.
local clients = {}
local warned = false

local function settings()
  local value = vim.g.tovi_lsp
  if value == false or value == 0 then
    return nil
  end
  return type(value) == 'table' and value or {}
end

-- The client configuration for the buffers under root, or nil.
function M.config(root)
  local s = settings()
  if not s then
    return nil
  end
  local cmd = s.cmd or { 'tovi-lsp' }
  if vim.fn.executable(cmd[1]) ~= 1 then
    -- Without a server the file type still has its syntax and :make. Say so
    -- once, and only when the server was named in the settings: a user who
    -- never installed it hears nothing.
    if s.cmd and not warned then
      warned = true
      vim.notify('tovi: cannot run the language server ' .. cmd[1], vim.log.levels.WARN)
    end
    return nil
  end
  local config = { name = 'tovi-lsp', cmd = cmd, root_dir = root }
  if s.working_directory then
    config.init_options = { workingDirectory = s.working_directory }
  end
  return config
end

-- Attaches the buffer (0: the current one) to the client of its root
-- folder, starting the client first if there is none. Returns the client's
-- id, or nil when there is no server to start.
function M.start(bufnr)
  if bufnr == nil or bufnr == 0 then
    bufnr = vim.api.nvim_get_current_buf()
  end
  local s = settings()
  -- Absolute, without a trailing separator: the key of its client.
  local root = vim.fn.fnamemodify((s and s.root_dir) or vim.fn.getcwd(), ':p:h')
  local config = M.config(root)
  if not config then
    return nil
  end
  if vim.lsp.start then
    -- 0.8 and later reuse the client whose name and root folder match.
    return vim.lsp.start(config, { bufnr = bufnr })
  end
  local id = clients[root]
  if not id or vim.lsp.client_is_stopped(id) then
    id = vim.lsp.start_client(config)
    if not id then
      return nil
    end
    clients[root] = id
  end
  vim.lsp.buf_attach_client(bufnr, id)
  return id
end

return M
