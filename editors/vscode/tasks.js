// tasks.js: the tasks of the task files in the workspace, for Run Task.
// Each is "tovi FILE TASK", run in the folder that include paths start
// from; the names and descriptions are those that "tovi --list --json FILE"
// gives.
'use strict';
const childProcess = require('child_process');
const path = require('path');
const vscode = require('vscode');

const TYPE = 'tovi';
// A listing that takes longer is waiting for input: an included pipe or
// terminal, which Run Task must not wait for.
const LIST_TIMEOUT_MS = 10000;

// The tasks of "tovi --list --json FILE": each that a run can find, in
// load order, as {name, description}. A name is the whole name, blanks at
// its end included (they belong to it); an empty one would be a blank entry
// in the list. Output that is no such document (a load error, which tovi
// says instead) names none.
function parseTasks(output) {
  let described;
  try {
    described = JSON.parse(output);
  } catch (e) {
    return [];
  }
  if (!described || described.version !== 1 || !Array.isArray(described.tasks)) {
    return [];
  }
  return described.tasks
      .filter((t) => typeof t.name === 'string' && t.name !== '')
      .map((t) => ({
        name: t.name,
        description: typeof t.description === 'string' ? t.description : null,
      }));
}

// The folder that include paths start from: the workspace folder, or the
// setting tovi.server.workingDirectory, relative to it when relative.
function runFolder(folder) {
  const setting =
      vscode.workspace.getConfiguration('tovi').get('server.workingDirectory');
  return setting ? path.resolve(folder.uri.fsPath, setting) :
                   folder.uri.fsPath;
}

function toviProgram() {
  return vscode.workspace.getConfiguration('tovi').get('path') || 'tovi';
}

function makeTask(folder, file, name, definition, description) {
  const task = new vscode.Task(
      definition, folder, `${name} - ${file}`, TYPE,
      new vscode.ProcessExecution(
          toviProgram(), [file, name], {cwd: runFolder(folder)}),
      []);
  task.detail = description || `tovi ${file} ${name}`;
  return task;
}

// Runs "tovi --list --json FILE" in cwd and gives the tasks it describes. A
// load error or a missing tovi goes to the output channel and gives none.
function listTasks(file, cwd, output) {
  return new Promise((resolve) => {
    childProcess.execFile(
        toviProgram(), ['--list', '--json', file],
        {cwd: cwd, timeout: LIST_TIMEOUT_MS, maxBuffer: 16 * 1024 * 1024},
        (error, stdout) => {
          const tasks = parseTasks(String(stdout));
          if (error) {
            const said = String(stdout).split('\n')[0] || error.message;
            output.appendLine(`tovi ${file}: ${said}`);
          }
          resolve(tasks);
        });
  });
}

async function provideTasks(output) {
  const tasks = [];
  for (const folder of vscode.workspace.workspaceFolders || []) {
    const cwd = runFolder(folder);
    const uris = await vscode.workspace.findFiles(
        new vscode.RelativePattern(folder, '**/*.tovi'), '**/node_modules/**');
    const files = uris.map((uri) => path.relative(cwd, uri.fsPath)).sort();
    for (const file of files) {
      for (const {name, description} of await listTasks(file, cwd, output)) {
        tasks.push(makeTask(
            folder, file, name, {type: TYPE, file, task: name}, description));
      }
    }
  }
  return tasks;
}

// A tovi task of tasks.json: its file and task are all it needs.
function resolveTask(task) {
  const {file, task: name} = task.definition;
  if (typeof file !== 'string' || typeof name !== 'string') return undefined;
  const folder = task.scope && task.scope.uri ?
      task.scope :
      (vscode.workspace.workspaceFolders || [])[0];
  if (!folder) return undefined;
  // VS Code matches the resolved task by its definition object.
  return makeTask(folder, file, name, task.definition);
}

function registerTaskProvider(output) {
  return vscode.tasks.registerTaskProvider(TYPE, {
    provideTasks: () => provideTasks(output),
    resolveTask: resolveTask,
  });
}

module.exports = {parseTasks, provideTasks, resolveTask, registerTaskProvider};
