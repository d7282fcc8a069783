-- editors/nvim alone, without a language server to reach: run by
-- nvim_test.sh in a scratch folder that is also the working directory, with
-- bin/tovi-lsp there a stand-in that reads its input and says nothing.
-- *.tovi files get the file type tovi; with no server on PATH nothing is
-- said and nothing started; a server named in vim.g.tovi_lsp that cannot
-- run is said once; vim.g.tovi_lsp = false starts none, though one is on
-- PATH.

local lines, failures = {}, 0
local function fail(message)
  failures = failures + 1
  table.insert(lines, message)
end

local notes = {}
vim.notify = function(message, level)
  table.insert(notes, { message, level })
end

-- A client that is starting is no active one until the server answers:
-- count the starts instead.
local starts = 0
for _, name in ipairs({ 'start', 'start_client' }) do
  local real = vim.lsp[name]
  if real then
    vim.lsp[name] = function(...)
      starts = starts + 1
      return real(...)
    end
  end
end

-- Opens files and checks the notes and the starts that that makes.
local function open(what, files, want_notes)
  notes, starts = {}, 0
  for _, file in ipairs(files) do
    vim.cmd('edit ' .. file)
    if vim.bo.filetype ~= 'tovi' then
      fail(what .. ': ' .. file .. ' has the file type "' .. vim.bo.filetype .. '"')
    end
  end
  local levels = vim.tbl_map(function(note)
    return note[2]
  end, notes)
  if not vim.deep_equal(levels, want_notes) or starts ~= 0 then
    fail(string.format('%s: %d starts, notes %s', what, starts, vim.inspect(notes)))
  end
end

local function main()
  vim.cmd('filetype plugin on')
  local path = vim.env.PATH
  local cwd = vim.fn.getcwd()

  vim.env.PATH = cwd .. '/empty'
  open('no tovi-lsp on PATH', { 'a.tovi', 'b.tovi' }, {})

  vim.g.tovi_lsp = { cmd = { cwd .. '/missing/tovi-lsp' } }
  open('a named server that is missing', { 'c.tovi', 'd.tovi' }, { vim.log.levels.WARN })

  vim.env.PATH = cwd .. '/bin:' .. path
  vim.g.tovi_lsp = false
  open('vim.g.tovi_lsp = false', { 'e.tovi' }, {})
end

local ok, message = xpcall(main, debug.traceback)
if not ok then
  fail(message)
end
table.insert(lines, string.format('nvim plugin: file type and starts without a server checked, %d failures', failures))
vim.fn.writefile(lines, vim.env.TOVI_TEST_LOG, 'a')
if failures == 0 then
  vim.cmd('qall!')
end
vim.cmd('cquit!')
