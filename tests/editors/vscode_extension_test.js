// The code of the VS Code extension (editors/vscode), under node with
// stand-ins for the modules that only VS Code provides: "vscode" and the
// language client, which records how it is made and started. Checks the
// reading of Run Task's "tovi --list --json", the tasks offered for a
// workspace of task files (running TOVI, or a stand-in that describes them
// as tovi does), activation with and without a server, the commands of the
// server's run lenses, and that package.json declares every setting the
// code reads and carries tovi's version.
//
//   node tests/editors/vscode_extension_test.js [TOVI]
'use strict';
const assert = require('assert');
const fs = require('fs');
const Module = require('module');
const os = require('os');
const path = require('path');

const root = path.join(__dirname, '..', '..');
const extensionDir = path.join(root, 'editors', 'vscode');
const manifest =
    JSON.parse(fs.readFileSync(path.join(extensionDir, 'package.json'), 'utf8'));
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tovi-vscode-'));
process.on('exit', () => fs.rmSync(scratch, {recursive: true, force: true}));

// What the stand-ins saw.
let settings = {};
const settingsRead = new Set();
let shown = [];
let clients = [];
let configurationListeners = [];
let commands = {};
let executed = [];

class Task {
  constructor(definition, scope, name, source, execution, problemMatchers) {
    Object.assign(this, {definition, scope, name, source, execution, problemMatchers});
  }
}
class ProcessExecution {
  constructor(process, args, options) {
    Object.assign(this, {process, args, options});
  }
}
class RelativePattern {
  constructor(base, pattern) {
    Object.assign(this, {base, pattern});
  }
}

// The files under dir whose names end in suffix, as findFiles gives them.
function filesEnding(dir, suffix) {
  const found = [];
  for (const entry of fs.readdirSync(dir, {withFileTypes: true})) {
    const file = path.join(dir, entry.name);
    if (entry.isDirectory()) found.push(...filesEnding(file, suffix));
    else if (entry.name.endsWith(suffix)) found.push({fsPath: file});
  }
  return found;
}

const vscode = {
  Task, ProcessExecution, RelativePattern,
  TaskScope: {Global: 1, Workspace: 2},
  Uri: {parse: (text) => ({fsPath: text.replace(/^file:\/\//, '')})},
  commands: {
    registerCommand: (id, callback) => {
      commands[id] = callback;
      return {dispose() { delete commands[id]; }};
    },
  },
  workspace: {
    workspaceFolders: [],
    getWorkspaceFolder: (uri) => vscode.workspace.workspaceFolders.find(
        (f) => uri.fsPath.startsWith(f.uri.fsPath + path.sep)),
    getConfiguration: (section) => ({
      get: (key) => {
        settingsRead.add(`${section}.${key}`);
        return settings[`${section}.${key}`];
      },
    }),
    findFiles: async (pattern) => {
      assert.strictEqual(pattern.pattern, '**/*.tovi');
      return filesEnding(pattern.base.uri.fsPath, '.tovi');
    },
    onDidChangeConfiguration: (listener) => {
      configurationListeners.push(listener);
      return {dispose() {}};
    },
    createFileSystemWatcher: (pattern) => ({pattern, dispose() {}}),
  },
  window: {
    createOutputChannel: (name) => ({name, lines: [], appendLine(line) { this.lines.push(line); }, dispose() {}}),
    showErrorMessage: (...args) => shown.push(['error', ...args]),
    showWarningMessage: (...args) => shown.push(['warning', ...args]),
    showInformationMessage: (...args) => shown.push(['information', ...args]),
  },
  tasks: {
    registerTaskProvider: (type, provider) => ({type, provider, dispose() {}}),
    executeTask: async (task) => { executed.push(task); },
  },
};
const languageClient = {
  LanguageClient: class {
    constructor(id, name, serverOptions, clientOptions) {
      Object.assign(this, {id, name, serverOptions, clientOptions, started: 0, stopped: 0});
      clients.push(this);
    }
    async start() { this.started++; }
    async stop() { this.stopped++; }
  },
};
const realLoad = Module._load;
Module._load = function(request, ...rest) {
  if (request === 'vscode') return vscode;
  if (request === 'vscode-languageclient/node') return languageClient;
  return realLoad.call(this, request, ...rest);
};
const tasks = require(path.join(extensionDir, 'tasks.js'));
const extension = require(path.join(extensionDir, manifest.main));

let failures = 0;
async function check(what, body) {
  try {
    await body();
  } catch (e) {
    failures++;
    console.error(`${what}: ${e.message}`);
  }
}

function write(file, text) {
  fs.mkdirSync(path.dirname(file), {recursive: true});
  fs.writeFileSync(file, text);
}

// A program on a PATH of its own.
function program(dir, name, script) {
  write(path.join(dir, name), script);
  fs.chmodSync(path.join(dir, name), 0o755);
  return path.join(dir, name);
}

// What "tovi --list --json" writes for tasks of these names and
// descriptions.
function described(...tasks) {
  const lines = tasks.map(([name, description]) => '    ' + JSON.stringify(
      {name, description, file: 'build.tovi', line: 1, body: []}));
  return `{\n  "version": 1,\n  "file": "build.tovi",\n  "tasks": [\n${lines.join(',\n')}\n  ],\n` +
      '  "variables": [],\n  "includes": []\n}\n';
}
const listings = [
  ['two tasks', described(['build', 'Builds it.'], ['test', null]),
   [{name: 'build', description: 'Builds it.'}, {name: 'test', description: null}]],
  ['blanks inside and at the end of names', described(['run all', null], ['lint  ', null]),
   [{name: 'run all', description: null}, {name: 'lint  ', description: null}]],
  ['an empty name, left out', described(['', null], ['b', null]), [{name: 'b', description: null}]],
  ['no tasks', described(), []],
  ['a load error', 'error: line 3: referenced an undefined variable\n', []],
  ['another version', described(['b', null]).replace('"version": 1', '"version": 2'), []],
];
async function main() {
  await check('parseTasks', () => {
    for (const [what, output, want] of listings) {
      assert.deepStrictEqual(tasks.parseTasks(output), want, what);
    }
  });

  // A workspace whose task files include others from the workspace folder,
  // as a run from there does; one of them does not load.
  const workspace = path.join(scratch, 'workspace');
  write(path.join(workspace, 'build.tovi'),
        'include lib/settings.tovi\ntask all\n    call run all\ntask run all  \n    print $(CC)\n');
  write(path.join(workspace, 'lib', 'settings.tovi'),
        'CC = cc\n# Lints.\ntask lint\n    print lint\n');
  write(path.join(workspace, 'broken.tovi'), 'task t\n    print $(NOPE)\n');
  const folder = {uri: {fsPath: workspace}, name: 'workspace', index: 0};
  vscode.workspace.workspaceFolders = [folder];
  const bin = path.join(scratch, 'bin');
  const tovi = process.argv[2] ?
      path.resolve(process.argv[2]) :
      program(bin, 'tovi', `#!/bin/sh
[ "$1 $2" = '--list --json' ] || exit 2
case "$(basename "$3")" in
  build.tovi) cat <<'END'
${described(['lint', 'Lints.'], ['all', null], ['run all  ', null])}END
    ;;
  settings.tovi) cat <<'END'
${described(['lint', 'Lints.'])}END
    ;;
  *) echo 'error: line 2: referenced an undefined variable'; exit 255 ;;
esac
`);
  settings = {'tovi.path': tovi};
  const output = vscode.window.createOutputChannel('tovi');
  await check('provideTasks', async () => {
    const offered = (await tasks.provideTasks(output)).map(
        (t) => [t.definition, t.execution.process, t.execution.args, t.execution.options.cwd, t.scope,
                t.detail]);
    // The detail is the task's description, else its command line.
    const want = (file, task, description) =>
        [{type: 'tovi', file, task}, tovi, [file, task], workspace, folder,
         description || `tovi ${file} ${task}`];
    assert.deepStrictEqual(offered, [
      // The included file's task first, at its include line.
      want('build.tovi', 'lint', 'Lints.'), want('build.tovi', 'all'), want('build.tovi', 'run all  '),
      want(path.join('lib', 'settings.tovi'), 'lint', 'Lints.'),
    ]);
    assert.deepStrictEqual(output.lines,
        ['tovi broken.tovi: error: line 2: referenced an undefined variable']);
  });
  await check('resolveTask', () => {
    const definition = {type: 'tovi', file: 'build.tovi', task: 'run all  '};
    const task = tasks.resolveTask(new Task(definition, folder));
    assert.strictEqual(task.definition, definition);
    assert.deepStrictEqual([task.execution.process, task.execution.args, task.execution.options.cwd],
        [tovi, ['build.tovi', 'run all  '], workspace]);
  });
  await check('provideTasks with tovi.server.workingDirectory', async () => {
    settings['tovi.server.workingDirectory'] = 'lib';
    const offered = (await tasks.provideTasks(vscode.window.createOutputChannel('tovi')));
    const lint = offered.find((t) => t.definition.file === 'settings.tovi');
    assert.ok(lint, 'no task of settings.tovi, named from lib');
    assert.strictEqual(lint.execution.options.cwd, path.join(workspace, 'lib'));
  });

  // Activation, with what each start leaves behind.
  const originalPath = process.env.PATH;
  async function activate(what, path_, values, body) {
    process.env.PATH = path_;
    settings = values;
    shown = [];
    clients = [];
    configurationListeners = [];
    const context = {subscriptions: []};
    await check(what, async () => {
      await extension.activate(context);
      const provider = context.subscriptions.find((s) => s.type === 'tovi');
      assert.ok(provider && provider.provider.provideTasks, 'no task provider for "tovi"');
      const channel = context.subscriptions.find((s) => s.name === 'tovi');
      await body(channel);
      await extension.deactivate();
    });
  }
  const serverBin = path.join(scratch, 'server-bin');
  const server = program(serverBin, 'tovi-lsp', '#!/bin/sh\n');
  const empty = path.join(scratch, 'empty');
  fs.mkdirSync(empty);

  await activate('tovi-lsp on PATH', serverBin + path.delimiter + empty, {}, async (channel) => {
    assert.strictEqual(clients.length, 1);
    const [c] = clients;
    assert.strictEqual(c.serverOptions.command, server);
    assert.strictEqual(c.serverOptions.options.cwd, workspace);
    assert.deepStrictEqual(c.clientOptions.documentSelector.map((s) => s.language), ['tovi', 'tovi']);
    assert.deepStrictEqual(c.clientOptions.initializationOptions, {});
    assert.strictEqual(c.clientOptions.synchronize.fileEvents.pattern, '**/*.tovi');
    assert.strictEqual(c.started, 1);
    assert.deepStrictEqual([shown, channel.lines], [[], []]);
    await extension.deactivate();
    assert.strictEqual(c.stopped, 1);
  });
  await activate('no tovi-lsp: one line, no message on screen', empty, {}, async (channel) => {
    assert.deepStrictEqual([clients.length, shown], [0, []]);
    assert.strictEqual(channel.lines.length, 1);
    assert.match(channel.lines[0], /tovi-lsp was not found/);
  });
  await activate('tovi.server.path and workingDirectory', empty,
      {'tovi.server.path': server, 'tovi.server.workingDirectory': 'sub dir'}, async () => {
        assert.strictEqual(clients.length, 1);
        assert.strictEqual(clients[0].serverOptions.command, server);
        assert.deepStrictEqual(clients[0].clientOptions.initializationOptions,
            {workingDirectory: 'sub dir'});
      });
  await activate('tovi.server.path, relative to the workspace folder', empty,
      {'tovi.server.path': path.relative(workspace, server)}, async () => {
        assert.strictEqual(clients.length, 1);
        assert.strictEqual(clients[0].serverOptions.command, server);
      });
  await activate('tovi.server.path missing: one warning', serverBin,
      {'tovi.server.path': path.join(empty, 'tovi-lsp')}, async (channel) => {
        assert.strictEqual(clients.length, 0);
        assert.deepStrictEqual(shown.map((s) => s[0]), ['warning']);
        assert.strictEqual(channel.lines.length, 1);
      });
  await activate('a changed setting restarts the server', serverBin, {}, async () => {
    settings['tovi.server.workingDirectory'] = 'lib';
    for (const listener of configurationListeners) {
      await listener({affectsConfiguration: (s) => 'tovi.server.workingDirectory'.startsWith(s)});
    }
    assert.deepStrictEqual(clients.map((c) => [c.started, c.stopped]), [[1, 1], [1, 0]]);
    assert.deepStrictEqual(clients[1].clientOptions.initializationOptions, {workingDirectory: 'lib'});
  });
  await activate('the run lenses\' commands', empty, {'tovi.path': tovi}, async () => {
    executed = [];
    const lens = {uri: `file://${path.join(workspace, 'build.tovi')}`, file: 'build.tovi',
                  task: 'run all  ', folder: workspace, line: 3, lastLine: 4};
    await commands['tovi.run'](lens);
    await commands['tovi.dryRun'](lens);
    assert.deepStrictEqual(
        executed.map((t) => [t.definition, t.scope, t.execution.process, t.execution.args,
                             t.execution.options.cwd]),
        [[{type: 'tovi', file: 'build.tovi', task: 'run all  '}, folder, tovi,
          ['build.tovi', 'run all  '], workspace],
         [{type: 'tovi', file: 'build.tovi', task: 'run all  ', dryRun: true}, folder, tovi,
          ['--dry-run', 'build.tovi', 'run all  '], workspace]]);
    // A lens of a file in no workspace folder runs in the folder it names.
    const outside = {...lens, uri: 'file:///elsewhere/x.tovi', file: '/elsewhere/x.tovi',
                     folder: '/elsewhere'};
    await commands['tovi.run'](outside);
    assert.deepStrictEqual([executed[2].scope, executed[2].execution.options.cwd],
        [vscode.TaskScope.Workspace, '/elsewhere']);
  });
  process.env.PATH = originalPath;

  await check('package.json', () => {
    const declared = Object.keys(manifest.contributes.configuration.properties);
    assert.deepStrictEqual([...settingsRead].filter((s) => !declared.includes(s)), [],
        'settings read but not declared');
    assert.deepStrictEqual(manifest.contributes.taskDefinitions.map((d) => d.type), ['tovi']);
    // The version of project() in CMakeLists.txt, with the third number
    // that VS Code requires.
    const cmake = fs.readFileSync(path.join(root, 'CMakeLists.txt'), 'utf8');
    const version = /^project\(tovi VERSION ([0-9.]+)[ )]/m.exec(cmake)[1];
    assert.strictEqual(manifest.version, /^\d+\.\d+$/.test(version) ? `${version}.0` : version);
    assert.strictEqual(manifest.dependencies['vscode-languageclient'].match(/^\d+\.\d+\.\d+$/) !== null,
        true, 'vscode-languageclient is not pinned');
  });

  console.log(`vscode extension: ${listings.length} listings, the tasks of a workspace and ` +
              `7 activations checked, ${failures} failures`);
  process.exit(failures ? 1 : 0);
}
main();
