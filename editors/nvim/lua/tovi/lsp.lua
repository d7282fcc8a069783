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
--   tovi               the tovi that runs tasks (tovi/run.lua; default tovi)
--
-- In each buffer it attaches, the client completes with omnifunc (CTRL-X
-- CTRL-O), shows the run lenses (refreshed as the buffer changes; run one
-- with vim.lsp.codelens.run()), highlights the name under the cursor where
-- it is defined and used (CursorHold), and, where the Neovim has them, shows
-- inlay hints, semantic tokens (on their own from 0.9) and folds (foldexpr,
-- from 0.11).
local M = {}

-- The client ids by root folder, each set as its client starts. Until its
-- server has answered `initialize`, Neovim 0.7 counts a client as stopped
-- (vim.lsp.client_is_stopped) and lists it in no list of clients, so that
-- a second file of the folder opened meanwhile would start a second server,
-- and each diagnostic would come twice; this map knows it from its start,
-- whatever the version.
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
  local config = { name = 'tovi-lsp', cmd = cmd, root_dir = root, on_attach = M.on_attach }
  if s.working_directory then
    config.init_options = { workingDirectory = s.working_directory }
  end
  return config
end

-- What the client does in each buffer once its server has answered.
function M.on_attach(_, bufnr)
  vim.bo[bufnr].omnifunc = 'v:lua.vim.lsp.omnifunc'
  local group = vim.api.nvim_create_augroup('tovi_lsp_' .. bufnr, { clear = true })
  local function refresh()
    if vim.api.nvim_get_current_buf() == bufnr then
      vim.lsp.codelens.refresh()
    end
  end
  vim.api.nvim_create_autocmd({ 'BufEnter', 'InsertLeave', 'TextChanged' }, {
    group = group,
    buffer = bufnr,
    callback = refresh,
  })
  refresh()
  if vim.lsp.inlay_hint and vim.lsp.inlay_hint.enable then
    pcall(vim.lsp.inlay_hint.enable, true, { bufnr = bufnr })
  end
  if vim.lsp.foldexpr then
    vim.api.nvim_buf_call(bufnr, function()
      vim.wo.foldexpr = 'v:lua.vim.lsp.foldexpr()'
    end)
  end
  -- The name under the cursor, where the buffer defines and uses it.
  vim.api.nvim_create_autocmd('CursorHold', {
    group = group,
    buffer = bufnr,
    callback = vim.lsp.buf.document_highlight,
  })
  vim.api.nvim_create_autocmd('CursorMoved', {
    group = group,
    buffer = bufnr,
    callback = vim.lsp.buf.clear_references,
  })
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
  local id = clients[root]
  -- get_client_by_id finds a client from its start until its server has
  -- exited; one that is being stopped takes no new buffer.
  local client = id and vim.lsp.get_client_by_id(id)
  if client and not client:is_stopped() then
    vim.lsp.buf_attach_client(bufnr, id)
    return id
  end
  if vim.lsp.start then
    -- 0.8 and later: vim.lsp.start, told to start a client, as that choice
    -- is made above. 0.8.0 attaches the current buffer, whatever bufnr says.
    id = vim.api.nvim_buf_call(bufnr, function()
      return vim.lsp.start(config, {
        bufnr = bufnr,
        reuse_client = function()
          return false
        end,
      })
    end)
  else
    id = vim.lsp.start_client(config)
    if id then
      vim.lsp.buf_attach_client(bufnr, id)
    end
  end
  clients[root] = id
  return id
end

return M
