-- Neovim's own LSP client, started by editors/nvim, against tovi-lsp. Run by
-- nvim_test.sh in a copy of tests/editors/lsp that is also the working
-- directory, where include paths start: the diagnostics of each file are
-- what tovi --check says of it (lines, severities, messages), `call build`
-- in main.tovi leads to the first `task build`, in the included lib.tovi,
-- and the task files of one folder share one client and one server, also
-- those opened while it starts. Then what Neovim 0.7's client does with the
-- rest: the run lenses (shown, and run, by vim.lsp.codelens.run and by
-- :ToviRun/:ToviDryRun, in a terminal buffer), folding ranges, the
-- highlight of a name, workspace symbols, completion through omnifunc, a
-- rename applied to both files, and a quick fix.

local TIMEOUT = 10000 -- milliseconds, for each answer of the server
local lines, failures = {}, 0
local lenses_and_runs, other_requests, rename, quick_fix, formatting
local function fail(message)
  failures = failures + 1
  for line in (message .. '\n'):gmatch('(.-)\n') do
    table.insert(lines, line)
  end
end

local function absolute(path)
  return vim.fn.fnamemodify(path, ':p')
end

-- The first line (number and text) of file that matches pattern.
local function find_line(file, pattern)
  for lnum, text in ipairs(vim.fn.readfile(file)) do
    if text:match(pattern) then
      return lnum, text
    end
  end
  error(file .. ' has no line like ' .. pattern)
end

local function sorted(findings)
  table.sort(findings, function(a, b)
    return vim.inspect(a) < vim.inspect(b)
  end)
  return findings
end

-- What tovi --check says of file: {line, severity, message} lists by the
-- absolute path of the file that each finding is in.
local function check(file)
  local expected = { [absolute(file)] = {} }
  for _, line in ipairs(vim.fn.systemlist({ vim.env.TOVI, '--check', file })) do
    local path, lnum, severity, message = line:match('^(.-):(%d+): (%a+): (.*)$')
    if not path then
      error('tovi --check ' .. file .. ' said: ' .. line)
    end
    local findings = expected[absolute(path)] or {}
    table.insert(findings, { tonumber(lnum), severity, message })
    expected[absolute(path)] = findings
  end
  for path, findings in pairs(expected) do
    expected[path] = sorted(findings)
  end
  return expected
end

local severities = { 'error', 'warning', 'information', 'hint' }

-- The diagnostics that the client holds for path, as check gives them: a
-- warning's code is the id that tovi --check prints after its message.
local function diagnostics(path)
  local got = {}
  for _, d in ipairs(vim.diagnostic.get(vim.uri_to_bufnr(vim.uri_from_fname(path)))) do
    local code = d.code or (d.user_data and d.user_data.lsp and d.user_data.lsp.code)
    local message = code and (d.message .. ' [' .. code .. ']') or d.message
    table.insert(got, { d.lnum + 1, severities[d.severity] or d.severity, message })
  end
  return sorted(got)
end

-- Opens files, one right after the other, and waits until the server has
-- published, for each and for each file that tovi --check names, what tovi
-- --check says; a server that says something else fails when the wait ends.
local function expect_diagnostics(files)
  local expected = {}
  for _, file in ipairs(files) do
    expected = vim.tbl_extend('force', expected, check(file))
  end
  for _, file in ipairs(files) do
    vim.cmd('edit ' .. vim.fn.fnameescape(file))
  end
  local function same()
    for path, findings in pairs(expected) do
      if not vim.deep_equal(diagnostics(path), findings) then
        return false
      end
    end
    return true
  end
  if not vim.wait(TIMEOUT, same, 20) then
    for path, findings in pairs(expected) do
      local got = diagnostics(path)
      if not vim.deep_equal(got, findings) then
        fail(string.format('%s: diagnostics\n  %s\nnot, as tovi --check says,\n  %s',
          vim.fn.fnamemodify(path, ':t'), vim.inspect(got), vim.inspect(findings)))
      end
    end
  end
end

-- The servers running: Neovim's child processes that run TOVI_LSP. A client
-- that has yet to hear the server's answer to `initialize` is one too,
-- though Neovim 0.7 lists it in no list of clients.
local function servers()
  local name = vim.fn.fnamemodify(vim.env.TOVI_LSP, ':t')
  local count = 0
  for _, pid in ipairs(vim.api.nvim_get_proc_children(vim.fn.getpid())) do
    local process = vim.api.nvim_get_proc(pid)
    if process and process.name == name then
      count = count + 1
    end
  end
  return count
end

-- One server runs, and client is the one of each of files.
local function one_client(client, files)
  local detached = {}
  for _, file in ipairs(files) do
    if not vim.lsp.buf_is_attached(vim.fn.bufnr(file), client.id) then
      table.insert(detached, file)
    end
  end
  local count = servers()
  if count ~= 1 or #detached > 0 then
    fail(string.format('%d servers for one folder; not attached to main.tovi\'s client: %s',
      count, table.concat(detached, ', ')))
  end
end

-- The answer of the server to a request about buf.
local function ask(client, buf, method, params)
  params.textDocument = { uri = vim.uri_from_bufnr(buf) }
  local answers = vim.lsp.buf_request_sync(buf, method, params, TIMEOUT)
  local answer = answers and answers[client.id]
  if not answer or answer.err then
    error(method .. ': ' .. vim.inspect(answers))
  end
  return answer.result
end

-- Waits for a terminal buffer that holds text; returns whether it came.
local function terminal_says(text)
  return vim.wait(TIMEOUT, function()
    for _, buf in ipairs(vim.api.nvim_list_bufs()) do
      if vim.bo[buf].buftype == 'terminal' then
        local said = table.concat(vim.api.nvim_buf_get_lines(buf, 0, -1, false), '\n')
        if said:find(text, 1, true) then
          return true
        end
      end
    end
    return false
  end, 20)
end

lenses_and_runs = function(client, buf)
  local all = find_line('main.tovi', '^task all$')
  local hello = find_line('main.tovi', '^task hello$')
  -- Shown by the plugin as it attaches; "Run" and "Dry run" above each task.
  local function shown()
    local titles = {}
    for _, lens in ipairs(vim.lsp.codelens.get(buf)) do
      table.insert(titles, { lens.range.start.line + 1, lens.command and lens.command.title })
    end
    return sorted(titles)
  end
  local want = sorted({ { all, 'Run' }, { all, 'Dry run' }, { hello, 'Run' }, { hello, 'Dry run' } })
  if not vim.wait(TIMEOUT, function()
    return vim.deep_equal(shown(), want)
  end, 20) then
    fail('code lenses: ' .. vim.inspect(shown()) .. ', not ' .. vim.inspect(want))
  end
  -- The lens of a line is chosen as the user would: "Dry run" of task all.
  vim.ui.select = function(items, _, choose)
    for _, item in ipairs(items) do
      if item.lens.command.title == 'Dry run' then
        return choose(item)
      end
    end
    choose(nil)
  end
  vim.api.nvim_win_set_cursor(0, { all, 0 })
  vim.lsp.codelens.run()
  if not terminal_says('[CMD] cc -o hello hello.c') then
    fail('the "Dry run" lens of all showed no [CMD] line of its dry run')
  end
  vim.cmd('buffer ' .. buf)
  vim.api.nvim_win_set_cursor(0, { hello + 1, 4 })
  vim.cmd('ToviRun')
  if not terminal_says('hello from a lens') then
    fail(':ToviRun in task hello did not run it')
  end
  vim.cmd('buffer ' .. buf)
  vim.cmd('ToviDryRun hello')
  vim.cmd('buffer ' .. buf)
end

other_requests = function(client, buf)
  if vim.bo[buf].omnifunc ~= 'v:lua.vim.lsp.omnifunc' then
    fail('omnifunc is ' .. vim.bo[buf].omnifunc)
  end
  local all = find_line('main.tovi', '^task all$')
  local folds = {}
  for _, range in ipairs(ask(client, buf, 'textDocument/foldingRange', {})) do
    table.insert(folds, { range.startLine + 1, range.endLine + 1, range.kind })
  end
  local hello = find_line('main.tovi', '^task hello$')
  local want = { { 1, 3, 'comment' }, { all, all + 2 }, { hello, hello + 1 } }
  if not vim.deep_equal(folds, want) then
    fail('folding ranges ' .. vim.inspect(folds) .. ', not ' .. vim.inspect(want))
  end
  local call, text = find_line('main.tovi', '^%s+call build$')
  local marks = {}
  local position = { line = call - 1, character = text:find('build') - 1 }
  for _, mark in ipairs(ask(client, buf, 'textDocument/documentHighlight', { position = position })) do
    table.insert(marks, { mark.range.start.line + 1, mark.kind })
  end
  if not vim.deep_equal(marks, { { call, 2 } }) then
    fail('highlight of build: ' .. vim.inspect(marks))
  end
  local symbols = {}
  for _, symbol in ipairs(ask(client, buf, 'workspace/symbol', { query = 'bld' })) do
    table.insert(symbols, { symbol.name, vim.fn.fnamemodify(vim.uri_to_fname(symbol.location.uri), ':t') })
  end
  if not vim.deep_equal(symbols, { { 'build', 'lib.tovi' }, { 'build', 'lib.tovi' } }) then
    fail('workspace symbols for "bld": ' .. vim.inspect(symbols))
  end
end

-- Renames build, at its call, to compile: both its headers in lib.tovi
-- and the call change, through Neovim's own rename.
rename = function(buf)
  local call, text = find_line('main.tovi', '^%s+call build$')
  vim.cmd('buffer ' .. buf)
  vim.api.nvim_win_set_cursor(0, { call, (text:find('build')) })
  vim.lsp.buf.rename('compile')
  local lib = vim.fn.bufnr(absolute('lib.tovi'))
  local function renamed()
    local main_text = vim.api.nvim_buf_get_lines(buf, call - 1, call, false)[1]
    local lib_text = table.concat(vim.api.nvim_buf_get_lines(lib, 0, -1, false), '\n')
    return main_text == '    call compile' and select(2, lib_text:gsub('task compile\n', '')) == 2
      and not lib_text:find('task build')
  end
  if not vim.wait(TIMEOUT, renamed, 20) then
    fail('rename of build to compile: main.tovi line ' .. call .. ' is "'
      .. vim.api.nvim_buf_get_lines(buf, call - 1, call, false)[1] .. '", lib.tovi is\n'
      .. table.concat(vim.api.nvim_buf_get_lines(lib, 0, -1, false), '\n'))
  end
end

-- The quick fix of `prnt done`, asked for as Neovim asks (code actions of
-- the line, with its diagnostics) and applied as it applies one: the line
-- reads `print done`, and its warning goes.
quick_fix = function(client, buf)
  local lnum = find_line('main.tovi', '^%s+prnt done$')
  vim.cmd('buffer ' .. buf)
  local params = {
    textDocument = { uri = vim.uri_from_bufnr(buf) },
    range = { start = { line = lnum - 1, character = 0 }, ['end'] = { line = lnum - 1, character = 0 } },
    context = { diagnostics = vim.lsp.diagnostic.get_line_diagnostics(buf, lnum - 1) },
  }
  local answers = vim.lsp.buf_request_sync(buf, 'textDocument/codeAction', params, TIMEOUT)
  local actions = answers and answers[client.id] and answers[client.id].result or {}
  local chosen
  for _, action in ipairs(actions) do
    if action.kind == 'quickfix' and action.edit and action.title:find("^Write 'print'") then
      chosen = action
    end
  end
  if not chosen then
    fail('no quick fix of prnt: ' .. vim.inspect(actions))
    return
  end
  vim.lsp.util.apply_workspace_edit(chosen.edit, client.offset_encoding)
  local function fixed()
    local text = vim.api.nvim_buf_get_lines(buf, lnum - 1, lnum, false)[1]
    if text ~= '    print done' then
      return false
    end
    for _, d in ipairs(vim.diagnostic.get(buf)) do
      if d.lnum == lnum - 1 then
        return false
      end
    end
    return true
  end
  if not vim.wait(TIMEOUT, fixed, 20) then
    fail('quick fix of prnt: line ' .. lnum .. ' is "'
      .. vim.api.nvim_buf_get_lines(buf, lnum - 1, lnum, false)[1] .. '", diagnostics '
      .. vim.inspect(vim.diagnostic.get(buf)))
  end
end

-- Formatting as Neovim 0.7 asks for it: the buffer becomes what tovi --fmt
-- makes of its text.
formatting = function(buf)
  vim.cmd('buffer ' .. buf)
  local before = vim.api.nvim_buf_get_lines(buf, 0, -1, false)
  local want = vim.fn.systemlist({ vim.env.TOVI, '--fmt', '-' }, before)
  if vim.v.shell_error ~= 0 then
    fail('tovi --fmt - said: ' .. table.concat(want, '\n'))
    return
  end
  if vim.deep_equal(want, before) then
    fail('the buffer is in the layout already: ' .. table.concat(before, '\n'))
    return
  end
  if vim.lsp.buf.format then
    vim.lsp.buf.format({ timeout_ms = TIMEOUT })
  else
    vim.lsp.buf.formatting_sync(nil, TIMEOUT)
  end
  local got = vim.api.nvim_buf_get_lines(buf, 0, -1, false)
  if not vim.deep_equal(got, want) then
    fail('formatting: the buffer is\n' .. table.concat(got, '\n') .. '\nnot\n'
      .. table.concat(want, '\n'))
  end
end

local function main()
  vim.g.tovi_lsp = { cmd = { vim.env.TOVI_LSP }, tovi = vim.env.TOVI }
  vim.cmd('filetype plugin indent on')

  -- Two files of the folder: a load error in error.tovi, and warnings in
  -- main.tovi and the lib.tovi that it includes. Neovim reads nothing from
  -- the server before the wait, so main.tovi opens while the server started
  -- for error.tovi has yet to answer `initialize`.
  expect_diagnostics({ 'error.tovi', 'main.tovi' })
  local main_buffer = vim.api.nvim_get_current_buf()
  if vim.bo.filetype ~= 'tovi' then
    fail('main.tovi has the file type "' .. vim.bo.filetype .. '"')
  end
  local clients = vim.lsp.get_clients and vim.lsp.get_clients({ bufnr = main_buffer })
    or vim.lsp.buf_get_clients(main_buffer)
  local client = select(2, next(clients))
  if not client then
    error('no client is attached to main.tovi')
  end
  if client.config.root_dir ~= vim.fn.getcwd() then
    fail('the client\'s root folder is ' .. tostring(client.config.root_dir))
  end
  one_client(client, { 'error.tovi', 'main.tovi' })

  -- The definition of the name in `call build`.
  local lnum, text = find_line('main.tovi', '^%s+call build$')
  local params = {
    textDocument = { uri = vim.uri_from_bufnr(main_buffer) },
    position = { line = lnum - 1, character = text:find('build') - 1 },
  }
  local answers = vim.lsp.buf_request_sync(main_buffer, 'textDocument/definition', params, TIMEOUT)
  local answer = answers and answers[client.id]
  local result = answer and answer.result
  if result and (result.uri or result.targetUri) then
    result = { result }
  end
  local location = result and result[1]
  if not location then
    fail('definition of build: ' .. vim.inspect(answers))
  else
    if vim.lsp.util.jump_to_location then
      vim.lsp.util.jump_to_location(location, client.offset_encoding)
    else
      vim.lsp.util.show_document(location, client.offset_encoding, { focus = true })
    end
    local want = find_line('lib.tovi', '^task build$')
    local at = { vim.api.nvim_buf_get_name(0), vim.api.nvim_win_get_cursor(0)[1] }
    if at[1] ~= absolute('lib.tovi') or at[2] ~= want then
      fail(string.format('definition of build: at %s:%d, not lib.tovi:%d (%s)', at[1], at[2],
        want, vim.inspect(location)))
    end
  end

  -- lib.tovi, opened by the jump once the client runs, joins it too.
  one_client(client, { 'error.tovi', 'main.tovi', 'lib.tovi' })

  vim.cmd('buffer ' .. main_buffer)
  lenses_and_runs(client, main_buffer)
  other_requests(client, main_buffer)
  rename(main_buffer)
  quick_fix(client, main_buffer)
  formatting(main_buffer)
end

local ok, message = xpcall(main, debug.traceback)
if not ok then
  fail(message)
end
table.insert(lines, string.format('nvim lsp: diagnostics of 2 files, a definition, one client, lenses and runs, folds, a highlight, symbols, a rename, a quick fix and formatting checked, %d failures', failures))
vim.fn.writefile(lines, vim.env.TOVI_TEST_LOG, 'a')
if failures == 0 then
  vim.cmd('qall!')
end
vim.cmd('cquit!')
