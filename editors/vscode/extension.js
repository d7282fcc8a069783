// extension.js: starts tovi-lsp, the language server for tovi task files,
// through vscode-languageclient, offers the tasks of the workspace's task
// files to Run Task (tasks.js), and carries out the server's run lenses
// ("Run" and "Dry run" above each task). Highlighting is the grammar's and
// needs no code: without a server the extension says so once, in its
// output channel, and does nothing else.
'use strict';
const fs = require('fs');
const path = require('path');
const vscode = require('vscode');
const {LanguageClient} = require('vscode-languageclient/node');
const tasks = require('./tasks');

let client;
let output;

function isProgram(file) {
  try {
    if (!fs.statSync(file).isFile()) return false;
    // Windows has no execute permission: a file with a PATHEXT extension
    // runs.
    if (process.platform !== 'win32') fs.accessSync(file, fs.constants.X_OK);
    return true;
  } catch (e) {
    return false;
  }
}

// The program that the name starts, as a shell would find it on PATH.
function findOnPath(name) {
  const extensions = process.platform === 'win32' ?
      ['', ...(process.env.PATHEXT || '.EXE;.CMD;.BAT;.COM').split(';')] :
      [''];
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    if (!dir) continue;
    for (const extension of extensions) {
      const file = path.join(dir, name + extension);
      if (isProgram(file)) return file;
    }
  }
  return undefined;
}

// The server to start: tovi.server.path, a name looked up on PATH or a path
// (relative ones from the workspace folder), else tovi-lsp on PATH.
function serverProgram(folder) {
  const named = vscode.workspace.getConfiguration('tovi').get('server.path');
  if (!named) return {program: findOnPath('tovi-lsp'), named: false};
  if (!/[\\/]/.test(named)) return {program: findOnPath(named), named: true};
  const file = path.resolve(folder || '', named);
  return {program: isProgram(file) ? file : undefined, named: true};
}

async function startClient() {
  const config = vscode.workspace.getConfiguration('tovi');
  const folders = vscode.workspace.workspaceFolders || [];
  const folder = folders.length ? folders[0].uri.fsPath : undefined;
  const {program, named} = serverProgram(folder);
  if (!program) {
    const name = named ? config.get('server.path') : 'tovi-lsp';
    output.appendLine(
        `No language server: ${name} was not found. Task files are ` +
        'highlighted, but not checked as you type. Install tovi-lsp beside ' +
        'tovi, or set tovi.server.path.');
    // A server the user named deserves a word on screen; one that was
    // never installed does not.
    if (named) {
      vscode.window.showWarningMessage(
          `tovi: the language server ${name} was not found.`);
    }
    return;
  }
  const workingDirectory = config.get('server.workingDirectory');
  client = new LanguageClient(
      'tovi', 'tovi language server', {command: program, options: {cwd: folder}},
      {
        documentSelector: [
          {scheme: 'file', language: 'tovi'},
          {scheme: 'untitled', language: 'tovi'},
        ],
        // Include paths start from the workspace folder, or from this one
        // (relative to it when relative).
        initializationOptions: workingDirectory ? {workingDirectory} : {},
        // A task file that changes on disk (a checkout, a generator) is
        // read again by every open one that includes it.
        synchronize: {
          fileEvents: vscode.workspace.createFileSystemWatcher('**/*.tovi'),
        },
        outputChannel: output,
      });
  try {
    await client.start();
  } catch (e) {
    // The client has shown its own message.
    output.appendLine(`tovi-lsp did not start: ${e && e.message}`);
  }
}

// Runs a task of a run lens, {uri, file, task, folder}, as Run Task runs
// one: `tovi FILE TASK` (or `tovi --dry-run FILE TASK`) in a terminal whose
// folder is the one include paths start from, FILE as a run from there
// names it.
function runLens(argument, dryRun) {
  if (!argument || typeof argument.task !== 'string' || !argument.file) {
    return undefined;
  }
  const uri = argument.uri ? vscode.Uri.parse(argument.uri) : undefined;
  const folder = uri && vscode.workspace.getWorkspaceFolder(uri);
  const tovi = vscode.workspace.getConfiguration('tovi').get('path') || 'tovi';
  const args = [argument.file, argument.task];
  if (dryRun) args.unshift('--dry-run');
  const definition = {type: 'tovi', file: argument.file, task: argument.task};
  if (dryRun) definition.dryRun = true;
  const task = new vscode.Task(
      definition, folder || vscode.TaskScope.Workspace,
      `${dryRun ? 'dry run of ' : ''}${argument.task} - ${argument.file}`,
      'tovi',
      new vscode.ProcessExecution(tovi, args,
          argument.folder ? {cwd: argument.folder} : {}),
      []);
  return vscode.tasks.executeTask(task);
}

async function stopClient() {
  const stopping = client;
  client = undefined;
  if (stopping) await stopping.stop();
}

async function activate(context) {
  output = vscode.window.createOutputChannel('tovi');
  context.subscriptions.push(output);
  context.subscriptions.push(tasks.registerTaskProvider(output));
  context.subscriptions.push(
      vscode.commands.registerCommand('tovi.run', (a) => runLens(a, false)),
      vscode.commands.registerCommand('tovi.dryRun', (a) => runLens(a, true)));
  context.subscriptions.push(
      vscode.workspace.onDidChangeConfiguration(async (event) => {
        if (event.affectsConfiguration('tovi.server')) {
          await stopClient();
          await startClient();
        }
      }));
  await startClient();
}

function deactivate() {
  return stopClient();
}

module.exports = {activate, deactivate, runLens};
